// The daemon's naming of temporary files in the preset directory: only its
// own left-overs are ever taken for temporaries, never a preset a client may
// have named.
#include <gtest/gtest.h>

#include <string>

#include "ruvid_preset_files.h"

namespace {

TEST(RuvidPresetFiles, TemporariesAreTheDaemonsOwnNamesOnly)
{
    const char* own[] = {"startup.conf", "running.conf"};
    const std::pair<const char*, bool> cases[] = {
        {"..ruvid-Ab12Cd", true},
        {"..ruvid-000000", true},
        {"running.conf.x9Y8z7", true},
        {"startup.conf.QQQQQQ", true},
        // Presets, whatever they look like.
        {"show.conf.backup", false},
        {"show.conf.Ab12Cd", false},
        {"running.conf", false},
        {"..ruvid-short", false},
        {"..ruvid-Ab12Cd7", false},
        {"..ruvid-Ab 2Cd", false},
        {"running.conf.x9Y8z", false},
        {"running.conf..x9Y8z7", false},
        {"", false},
    };
    for (const auto& [name, temporary] : cases)
        EXPECT_EQ(ruvid_preset_is_temporary_name(name, own, 2), temporary) << name;
}

TEST(RuvidPresetFiles, TemplateLiesBesideTheFinalFile)
{
    char out[64];
    ASSERT_TRUE(ruvid_preset_temporary_template("/var/ruvi/ruvi/running.conf", out, sizeof(out)));
    EXPECT_STREQ(out, "/var/ruvi/ruvi/..ruvid-XXXXXX");
    ASSERT_TRUE(ruvid_preset_temporary_template("plain", out, sizeof(out)));
    EXPECT_STREQ(out, "..ruvid-XXXXXX");
    EXPECT_FALSE(ruvid_preset_temporary_template("/a/very/long/directory/name/that/does/not/fit/x", out, 32));
}

}  // namespace
