// The ruvi model file: the configuration parts of a device as a small XML
// document. ruvid keeps its start-up and running models in such files, ruvictl
// saves what it receives from ruvid and sends files back. Status parts and
// STATS are never stored.
//
// The document has no declaration, attributes or namespaces. Each element is
// on lines of its own, indented two blanks per level; texts are written with
// the five predefined entities, so every stored text reads back unchanged.
#pragma once

#include <cstdint>
#include <cstdio>

#include "hal_error.h"
#include "hal_interface.h"
#include "ruvi_device.h"
#include "ruvi_types.h"

constexpr uint16_t RUVI_FILE_FORMAT_VERSION = 1;

// The longest interface name a file holds.
constexpr size_t RUVI_FILE_INTERFACE_NAME_MAX = 62;

// The largest lists a file can ask for. The limits in a file size the device
// the reader makes, and the file may come from anywhere: a limit above these
// is lowered to them, and list entries beyond it are dropped, as ruvid drops
// everything beyond its own (smaller) limits when it takes a model in.
constexpr uint16_t RUVI_FILE_MAX_PTP_UNICAST_DEVICES = 1024;
constexpr uint16_t RUVI_FILE_MAX_PTP_UNICAST_DEVICE_ADDRESSES = 16;
constexpr uint16_t RUVI_FILE_MAX_DNS_SUBDOMAINS = 1024;

// Writes the device with each component's config masks and no interface.
// 3 for NULL arguments; otherwise as ruvi_device_write_file_helper.
hal_error ruvi_device_write_to_file(const ruvi_device* device, FILE* stream);

// The general writer. masks, when given, is an array of RUVI_NUM_COMPONENTS
// selections indexed by component type; without it each component's config
// masks are used. Without a device only the root's start and end lines are
// written; without an interface no interface element is. Status parts are
// never written, whatever the masks select.
// 3 for a NULL stream. The stream is flushed at the end; the first write or
// flush that fails stops the writing and its system error is returned (2
// SYSTEM when it has no closer code), so a cut file never passes for a saved
// one. Making the save itself atomic is the caller's part.
hal_error ruvi_device_write_file_helper(const ruvi_masks* masks, const ruvi_device* device,
                                        const hal_interface_query* interface, FILE* stream);

// Reads a model file into a new device; as ruvi_device_new_from_file_helper
// without masks and interface.
hal_error ruvi_device_new_from_file(FILE* stream, ruvi_device** out_device);

// The general reader: parses the whole stream and makes a device with the
// file's limits (lowered to the maxima above) holding what the file stores.
// masks, when given, is an array of RUVI_NUM_COMPONENTS: the bits of every part
// found are added to it. interface, when given, gets the interface elements
// found added to it (flag bit and value). The caller clears both beforehand.
// Parts that are missing or unreadable stay cleared and unmarked; they never
// fail the load.
// Results: 0 and the device; 3 for a NULL stream or out pointer; 11 NOTFOUND
// when the text is not XML or has no version; 15 VERSION for a version other
// than 1 (an empty or non-numeric one reads as 0); 4 INVALIDDATA when the
// stream cannot be read or parsed at all (a read error, no memory for the
// parser) or the file has no limits; for the version and the
// four limits the element reader's error (11 missing, 4 negative or out of
// range, 36 NODATA when the element holds elements instead of text); 6 NOMEMORY
// when the device cannot be made. On failure no device is handed out, but the
// masks and interface may already hold what was read before it.
hal_error ruvi_device_new_from_file_helper(FILE* stream, ruvi_masks* masks, hal_interface_query* interface,
                                           ruvi_device** out_device);
