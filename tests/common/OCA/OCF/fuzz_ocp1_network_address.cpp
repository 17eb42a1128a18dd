// Feeds arbitrary bytes to the OCP.1 address, node-ID and system-interface
// readers: the first byte picks the type, the rest is read as the generic
// value a controller sends. The OCP.1 reading and CreateFromBase must agree,
// and a value that reads must encode to exactly GetSize bytes and read back
// to an equal value.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "OcaDescriptors.h"
#include "OcfHostInterface.h"
#include "Ocp1NetworkAddress.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace {

void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

template <typename Generic, typename Ocp1>
void Check(const uint8_t* data, uint32_t size)
{
    const Ocp1Reader reader;
    const Ocp1Writer writer;

    Generic generic;
    uint32_t left = size;
    const uint8_t* cursor = data;
    const bool genericRead = generic.Unmarshal(left, &cursor, reader);

    Ocp1 value;
    left = size;
    cursor = data;
    const bool read = value.Unmarshal(left, &cursor, reader);
    // The OCP.1 reading succeeds exactly when the generic one does and its
    // blob holds an OCP.1 value.
    const std::unique_ptr<Ocp1> made = genericRead ? Ocp1::CreateFromBase(generic) : nullptr;
    Require(read == (made != nullptr));
    if (!read) {
        return;
    }
    // Both hold the same values: rebuilt from them, their blobs are equal.
    const std::unique_ptr<Ocp1> rebuilt = Ocp1::CreateFromBase(value);
    Require(rebuilt != nullptr);
    Require(static_cast<const Generic&>(*made) == static_cast<const Generic&>(*rebuilt));

    std::vector<uint8_t> bytes(value.GetSize(writer));
    uint8_t* out = bytes.data();
    {
        OcaWriteLimit limit(writer, bytes.data() + bytes.size());
        value.Marshal(&out, writer);
        Require(!limit.Failed());
    }
    Require(out == bytes.data() + bytes.size());
    Ocp1 again;
    left = static_cast<uint32_t>(bytes.size());
    const uint8_t* in = bytes.data();
    Require(again.Unmarshal(left, &in, reader) && left == 0);
    Require(static_cast<const Generic&>(again) == static_cast<const Generic&>(value));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 0xFFFF) {
        return 0;
    }
    const uint32_t rest = static_cast<uint32_t>(size - 1);
    switch (data[0] % 3) {
    case 0:
        Check<OcaNetworkAddress, Ocp1NetworkAddress>(data + 1, rest);
        break;
    case 1:
        Check<OcaNetworkNodeID, Ocp1NetworkNodeID>(data + 1, rest);
        break;
    default:
        Check<OcaNetworkSystemInterfaceID, Ocp1NetworkSystemInterfaceID>(data + 1, rest);
        break;
    }
    return 0;
}
