/*
 * Recognises, clears away and counts files of a directory by their names. The name tests work on
 * the strings alone; the two functions that walk a directory apply them before they stat an entry,
 * and both leave everything but regular files untouched. Removal and counting share one test for
 * temporaries, so with the same own names a file that one would delete is not counted by the
 * other. No state is kept between calls.
 */
#include "ruvid_preset_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kRandomLength = 6;
constexpr char kTemporaryStem[] = "..ruvid-";

bool is_template_character(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// name ends in separator followed by six template characters, with at least
// one character before them.
bool ends_in_random(const char* name, const char* separator, size_t* stem_length)
{
    const size_t length = strlen(name);
    const size_t separator_length = strlen(separator);
    if (length <= separator_length + kRandomLength)
        return false;
    // Worked from the end: "..ruvid-Ab12Cd" has 14 characters, so with a one-character separator
    // the stem is 14 - 1 - 6 = 7 long and the separator must stand at index 7.
    const size_t stem = length - separator_length - kRandomLength;
    if (strncmp(name + stem, separator, separator_length) != 0)
        return false;
    for (size_t i = stem + separator_length; i < length; ++i) {
        if (!is_template_character(name[i]))
            return false;
    }
    *stem_length = stem;
    return true;
}

// name need not end at length, so the lengths are compared first; strncmp alone would accept a
// longer candidate that merely begins the same. A NULL list or entry matches nothing.
bool is_own_name(const char* name, size_t length, const char* const* own_names, size_t own_count)
{
    bool own = false;
    for (size_t i = 0; i < own_count && own_names != nullptr && !own; ++i) {
        const char* candidate = own_names[i];
        own = candidate != nullptr && strlen(candidate) == length && strncmp(candidate, name, length) == 0;
    }
    return own;
}

// A symbolic link is judged as itself, not by its target, so it is not regular here; neither is an
// entry whose stat fails.
bool is_regular_in(int directory, const char* name)
{
    struct stat info {};
    return fstatat(directory, name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool ruvid_preset_temporary_template(const char* path, char* out, size_t size)
{
    if (path == nullptr || out == nullptr)
        return false;
    const char* slash = strrchr(path, '/');
    // The slash is kept: "/a/b" gives 3 and the result "/a/..ruvid-XXXXXX", whose 17 characters
    // need a size of 18. Without a slash the bare template results.
    const int directory_length = slash != nullptr ? static_cast<int>(slash - path + 1) : 0;
    const int written = snprintf(out, size, "%.*s%s", directory_length, path, RUVID_PRESET_TEMPORARY_TEMPLATE);
    return written >= 0 && static_cast<size_t>(written) < size;
}

bool ruvid_preset_is_temporary_name(const char* name, const char* const* own_names, size_t own_count)
{
    if (name == nullptr)
        return false;
    size_t stem = 0;
    // stem excludes the hyphen that kTemporaryStem includes, hence 7 + 1 == 8.
    if (ends_in_random(name, "-", &stem) && stem + 1 == sizeof(kTemporaryStem) - 1 &&
        strncmp(name, kTemporaryStem, sizeof(kTemporaryStem) - 1) == 0)
        return true;
    return ends_in_random(name, ".", &stem) && is_own_name(name, stem, own_names, own_count);
}

uint32_t ruvid_preset_remove_temporaries(const char* directory, const char* const* own_names, size_t own_count,
                                         hal_logger* log)
{
    if (directory == nullptr)
        return 0;
    DIR* listing = opendir(directory);
    if (listing == nullptr)
        return 0;
    uint32_t removed = 0;
    // The descriptor belongs to listing and is closed by closedir, so it must not be closed
    // separately.
    const int fd = dirfd(listing);
    for (dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
        const char* name = entry->d_name;
        if (!ruvid_preset_is_temporary_name(name, own_names, own_count) || !is_regular_in(fd, name))
            continue;
        if (unlinkat(fd, name, 0) == 0) {
            removed += 1;
            hal_log(log, HAL_LOGLEVEL_NOTICE, "%s: removed '%s/%s' left by an interrupted write\n", __func__,
                    directory, name);
        }
    }
    closedir(listing);
    return removed;
}

uint32_t ruvid_preset_count(const char* directory, const char* const* own_names, size_t own_count)
{
    if (directory == nullptr)
        return 0;
    DIR* listing = opendir(directory);
    if (listing == nullptr)
        return 0;
    uint32_t count = 0;
    const int fd = dirfd(listing);
    for (dirent* entry = readdir(listing); entry != nullptr; entry = readdir(listing)) {
        const char* name = entry->d_name;
        // The entries "." and ".." drop out at the last test, being directories.
        if (ruvid_preset_is_temporary_name(name, own_names, own_count) ||
            is_own_name(name, strlen(name), own_names, own_count) || !is_regular_in(fd, name))
            continue;
        count += 1;
    }
    closedir(listing);
    return count;
}
