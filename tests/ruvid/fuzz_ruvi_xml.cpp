// Feeds arbitrary bytes to the model file reader. Whatever it accepts is
// written back with the parts it found and read again: the second reading
// must give the same limits, records, masks and interface record, so that a
// saved model never changes by being loaded and saved.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ruvi_device.h"
#include "ruvi_xml.h"

namespace {

struct reading {
    hal_error result = HAL_ERROR_SUCCESS;
    ruvi_device* device = nullptr;
    ruvi_masks masks[RUVI_NUM_COMPONENTS] = {};
    hal_interface_query interface = {};
};

void read_stream(FILE* stream, reading* out)
{
    out->result = ruvi_device_new_from_file_helper(stream, out->masks, &out->interface, &out->device);
}

// An empty buffer cannot back a memory stream; a temporary file stands in.
FILE* open_input(const uint8_t* data, size_t size)
{
    if (size > 0)
        return fmemopen(const_cast<uint8_t*>(data), size, "r");
    return tmpfile();
}

bool same_model(const reading& a, const reading& b)
{
    bool same = memcmp(ruvi_device_get_limits(a.device), ruvi_device_get_limits(b.device), sizeof(ruvi_limits)) == 0 &&
                memcmp(a.masks, b.masks, sizeof(a.masks)) == 0 && a.interface.flags == b.interface.flags &&
                a.interface.index == b.interface.index &&
                memcmp(a.interface.name, b.interface.name, sizeof(a.interface.name)) == 0;
    for (uint32_t type = 0; type < RUVI_NUM_COMPONENTS && same; ++type)
        same = ruvi_component_ptr_equals(type, ruvi_device_get_component_slot(a.device, type),
                                         ruvi_device_get_component_slot(b.device, type)) == 1;
    return same;
}

void write_again_and_compare(const reading& first)
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr)
        return;
    const hal_error written = ruvi_device_write_file_helper(first.masks, first.device, &first.interface, out);
    fclose(out);
    if (written != HAL_ERROR_SUCCESS)
        abort();
    FILE* in = fmemopen(text, length, "r");
    reading second;
    if (in != nullptr) {
        read_stream(in, &second);
        fclose(in);
        if (second.result != HAL_ERROR_SUCCESS || !same_model(first, second))
            abort();
    }
    ruvi_device_delete(second.device);
    free(text);
}

void write_config(const ruvi_device* device)
{
    char* text = nullptr;
    size_t length = 0;
    FILE* out = open_memstream(&text, &length);
    if (out == nullptr)
        return;
    if (ruvi_device_write_to_file(device, out) != HAL_ERROR_SUCCESS)
        abort();
    fclose(out);
    free(text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FILE* stream = open_input(data, size);
    if (stream == nullptr)
        return 0;
    reading first;
    read_stream(stream, &first);
    fclose(stream);
    if (first.result == HAL_ERROR_SUCCESS) {
        write_again_and_compare(first);
        write_config(first.device);
    }
    ruvi_device_delete(first.device);
    return 0;
}
