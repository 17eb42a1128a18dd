// ruvid_preset_files: the daemon's own bookkeeping of the preset directory.
//
// A file is written under a temporary name beside its final one and renamed
// into place, so that a crash leaves the old or the new file, never half of
// one. The temporary name is ..ruvid-XXXXXX (six characters of mkstemp's
// alphabet) in the final file's directory. The older form NAME.XXXXXX is
// taken for one too, but only for the daemon's own start-up and running
// files. Whatever carries such a name is a left-over of an interrupted write
// and is removed at start-up; the daemon refuses both forms as preset names
// from its clients, so that no file of theirs escapes the count below.
//
// The number of presets is bounded: a client may create new preset files
// only while fewer than the limit exist. The daemon's own two files never
// count and may always be written.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hal_error.h"
#include "hal_log.h"

// Default of the preset_limit setting.
constexpr uint32_t RUVID_PRESET_DEFAULT_LIMIT = 64;
// The mkstemp template of a temporary file, beside the final one.
constexpr char RUVID_PRESET_TEMPORARY_TEMPLATE[] = "..ruvid-XXXXXX";

// The template for writing path: its directory and
// RUVID_PRESET_TEMPORARY_TEMPLATE. False when it does not fit size.
bool ruvid_preset_temporary_template(const char* path, char* out, size_t size);

// Whether name (a file name, no directory) is a temporary of this daemon's
// naming; own_names (own_count entries, may be NULL) are the names whose
// older temporaries NAME.XXXXXX count as well.
bool ruvid_preset_is_temporary_name(const char* name, const char* const* own_names, size_t own_count);

// Removes every regular file of directory that is a temporary by the rule
// above, logging each at level 4. Returns how many were removed; a directory
// that cannot be read removes nothing.
uint32_t ruvid_preset_remove_temporaries(const char* directory, const char* const* own_names, size_t own_count,
                                         hal_logger* log);

// The regular files of directory that are neither temporaries nor one of
// own_names. 0 for a directory that cannot be read.
uint32_t ruvid_preset_count(const char* directory, const char* const* own_names, size_t own_count);
