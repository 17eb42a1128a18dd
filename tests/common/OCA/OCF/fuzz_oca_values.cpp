// Feeds arbitrary bytes to the value readers: the first byte picks a type, the
// rest is read as that type with the OCP.1 reader and, from the second half of
// the picks on, the local reader. A value that reads must encode to exactly
// GetSize bytes, read back from them completely, and encode the same again.
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "LocalReader.h"
#include "LocalWriter.h"
#include "OcaBlob.h"
#include "OcaBlobFixedLen.h"
#include "OcaDescriptors.h"
#include "OcaIdentifiers.h"
#include "OcaList.h"
#include "OcaMap.h"
#include "OcaString.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace {

// Aborting makes a broken rule a crash, which the fuzzer records together with its input. Unlike
// assert, it also works with NDEBUG defined.
void Require(bool condition)
{
    if (!condition) {
        std::abort();
    }
}

using Factory = std::function<std::unique_ptr<IOcaMarshal>()>;

// Type-erases a default-constructed T behind IOcaMarshal, so one Check serves the whole table.
// Each call yields a new object, and Check needs two that share nothing.
template <typename T>
Factory Make()
{
    return [] { return std::make_unique<T>(); };
}

// The order is the corpus's: a seed's first byte indexes this table.
const std::vector<Factory>& Types()
{
    // Built once, on the first call. A new entry changes the meaning of existing seeds even at the
    // end, because the table's size also sets the modulus and the start of the local reader's
    // half.
    static const std::vector<Factory> types = {
        Make<OcaString>(),                          // 0
        Make<OcaBlob>(),                            // 1
        Make<OcaBlobFixedLen<6>>(),                 // 2
        Make<OcaList<uint32_t>>(),                  // 3
        Make<OcaList<OcaString>>(),                 // 4
        Make<OcaList<OcaPort>>(),                   // 5
        Make<OcaList<OcaMediaClockType>>(),         // 6
        Make<OcaList<OcaList<OcaString>>>(),        // 7
        Make<OcaMap<uint16_t, OcaSignalPath>>(),    // 8
        Make<OcaClassID>(),                         // 9
        Make<OcaClassIdentification>(),             // 10
        Make<OcaMethodID>(),                        // 11
        Make<OcaObjectIdentification>(),            // 12
        Make<OcaBlockMember>(),                     // 13
        Make<OcaPortID>(),                          // 14
        Make<OcaPort>(),                            // 15
        Make<OcaSignalPath>(),                      // 16
        Make<OcaEvent>(),                           // 17
        Make<OcaMethod>(),                          // 18
        Make<OcaEventData>(),                       // 19
        Make<OcaObjectListEventData>(),             // 20
        Make<OcaVersion>(),                         // 21
        Make<OcaManagerDescriptor>(),               // 22
        Make<OcaModelDescription>(),                // 23
        Make<OcaModelGUID>(),                       // 24
        Make<OcaNetworkAddress>(),                  // 25
        Make<OcaNetworkNodeID>(),                   // 26
        Make<OcaNetworkStatistics>(),               // 27
        Make<OcaNetworkSystemInterfaceID>(),        // 28
        Make<OcaMediaClockRate>(),                  // 29
        Make<OcaLibVolIdentifier>(),                // 30
        Make<OcaLibVolData_ParamSet>(),             // 31
        Make<OcaList<OcaManagerDescriptor>>(),      // 32
        Make<OcaList<OcaNetworkSystemInterfaceID>>(),  // 33
        Make<OcaList<OcaVersion>>(),                // 34
        Make<OcaList<OcaBlockMember>>(),            // 35
    };
    return types;
}

std::vector<uint8_t> Encode(const IOcaMarshal& value, const IOcaWriter& writer)
{
    // GetSize is put to the test here: the buffer has exactly that many bytes, so a value that
    // writes more trips the limit and one that writes less leaves the cursor short of the end.
    std::vector<uint8_t> bytes(value.GetSize(writer));
    uint8_t* cursor = bytes.data();
    OcaWriteLimit limit(writer, bytes.data() + bytes.size());
    value.Marshal(&cursor, writer);
    Require(!limit.Failed());
    Require(cursor == bytes.data() + bytes.size());
    return bytes;
}

// Reader and writer must belong to the same format, since the second read takes what the writer
// produced.
void Check(const Factory& make, const uint8_t* data, uint32_t size, const IOcaReader& reader,
           const IOcaWriter& writer)
{
    auto value = make();
    const uint8_t* cursor = data;
    uint32_t left = size;
    bool read = value->Unmarshal(left, &cursor, reader);
    // Holds for failed reads too: the count and the cursor must tell the same story. With 10 bytes
    // given and 4 left, the cursor stands at data + 6.
    Require(left <= size && cursor == data + (size - left));
    // Refusing arbitrary bytes is a normal outcome and ends the check.
    if (!read) {
        return;
    }
    // The encoding is not compared with the input, which may have unread bytes behind the value.
    std::vector<uint8_t> encoded = Encode(*value, writer);
    auto again = make();
    const uint8_t* againCursor = encoded.data();
    uint32_t againLeft = static_cast<uint32_t>(encoded.size());
    Require(again->Unmarshal(againLeft, &againCursor, reader));
    // Here, unlike in the first read, nothing may be left over.
    Require(againLeft == 0);
    // Comparing encodings works for every type in the table without needing an equality operator.
    Require(Encode(*again, writer) == encoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // One byte is needed for the pick; a value with no bytes behind it is still tried. The upper
    // bound keeps the length well inside 32 bits.
    if (size < 1 || size > 0x40000) {
        return 0;
    }
    const auto& types = Types();
    // With 36 types the picks run from 0 to 71. First byte 5 reads a list of ports as OCP.1, 41
    // reads the same type with the local reader, and 77 wraps round to 5.
    const uint32_t pick = data[0] % (2 * types.size());
    const uint32_t length = static_cast<uint32_t>(size - 1);
    if (pick < types.size()) {
        Check(types[pick], data + 1, length, Ocp1Reader(), Ocp1Writer());
    } else {
        Check(types[pick - types.size()], data + 1, length, LocalReader(), LocalWriter());
    }
    return 0;
}
