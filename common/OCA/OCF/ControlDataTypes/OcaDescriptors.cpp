/*
 * Gives a set of small descriptor types their wire form, size, equality and text. Each type passes
 * its fields in one fixed order to the shared field helpers, and that order is its wire layout:
 * Marshal, Unmarshal and GetSize must name the same fields, or the size promise of IOcaMarshal and
 * the reading back both break. A failed Unmarshal leaves a default or empty value rather than a
 * mix of old and new fields. The types that wrap a single blob hand all the work to it. Text forms
 * show blobs by size only.
 */
#include "OcaDescriptors.h"

#include <cinttypes>
#include <cstdio>

#include "OcaValueTemplates.h"

namespace {

// Passes the result of a read through and puts a default-constructed T in place of the value when
// the read failed. The fields are read straight into the object, so without this a caller could
// see the first fields new and the rest old. Only the value is reset: the cursor and the
// bytes-left counter stay where the failed read left them.
template <typename T>
bool ResetUnless(bool read, T& value)
{
    if (!read) {
        value = T();
    }
    return read;
}

}  // namespace

// ---- OcaVersion

OcaVersion::OcaVersion(uint32_t major, uint32_t minor, uint32_t build, OcaComponent component)
    : m_major(major), m_minor(minor), m_build(build), m_component(component)
{
}

void OcaVersion::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // This order is the wire order. A field added here must be added at the same place in
    // Unmarshal and also in GetSize.
    MarshalFields(cursor, writer, m_major, m_minor, m_build, m_component);
}

bool OcaVersion::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The argument is evaluated before the call, so the fields have been read into this object by
    // the time ResetUnless decides whether to overwrite it.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_major, m_minor, m_build, m_component), *this);
}

uint32_t OcaVersion::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_major, m_minor, m_build, m_component);
}

OcaString OcaVersion::ToString() const
{
    char numbers[48];
    // The widths are minimums, not limits: 1, 2, 3 gives "1.02.0003", while a minor of 123 prints
    // in full. Three 32-bit numbers take at most 30 digits, so with two dots and the terminator 33
    // of the 48 bytes are used at worst.
    std::snprintf(numbers, sizeof numbers, "%" PRIu32 ".%02" PRIu32 ".%04" PRIu32, m_major, m_minor, m_build);
    // The component is cast to its number because the text shows the numeric value, not a name.
    return ComposeText("version: ", numbers, ",component: ", ValueToString(static_cast<uint16_t>(m_component)));
}

// ---- OcaManagerDescriptor

OcaManagerDescriptor::OcaManagerDescriptor(uint32_t objectNumber, const OcaString& name, const OcaClassID& classID,
                                           uint16_t classVersion)
    : m_objectNumber(objectNumber), m_name(name), m_classID(classID), m_classVersion(classVersion)
{
}

bool OcaManagerDescriptor::operator==(const OcaManagerDescriptor& other) const
{
    // All four fields count, so two descriptors of the same object with different class versions
    // are unequal.
    return m_objectNumber == other.m_objectNumber && m_name == other.m_name && m_classID == other.m_classID &&
           m_classVersion == other.m_classVersion;
}

void OcaManagerDescriptor::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_objectNumber, m_name, m_classID, m_classVersion);
}

bool OcaManagerDescriptor::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The name and class ID vary in length, so input can run out midway; an object number already
    // read is then dropped too.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_objectNumber, m_name, m_classID, m_classVersion),
                       *this);
}

uint32_t OcaManagerDescriptor::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_objectNumber, m_name, m_classID, m_classVersion);
}

OcaString OcaManagerDescriptor::ToString() const
{
    // The class ID has a text form of its own, and the braces keep it apart from the fields around
    // it.
    return ComposeText("objectNumber: ", ValueToString(m_objectNumber), ",name: ", m_name, ",classID: {",
                       m_classID.ToString(), "},classVersion: ", ValueToString(m_classVersion));
}

// ---- OcaModelDescription

OcaModelDescription::OcaModelDescription(const OcaString& manufacturer, const OcaString& name,
                                         const OcaString& version)
    : m_manufacturer(manufacturer), m_name(name), m_version(version)
{
}

void OcaModelDescription::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_manufacturer, m_name, m_version);
}

bool OcaModelDescription::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // If the input ends inside the version, the manufacturer and name that were read correctly are
    // discarded as well.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_manufacturer, m_name, m_version), *this);
}

uint32_t OcaModelDescription::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_manufacturer, m_name, m_version);
}

OcaString OcaModelDescription::ToString() const
{
    // The strings go in as they stand, without quotes or escapes, so this text is for reading and
    // not for parsing back.
    return ComposeText("manufacturer: ", m_manufacturer, ",name: ", m_name, ",version: ", m_version);
}

// ---- OcaModelGUID

OcaModelGUID::OcaModelGUID(uint64_t value)
{
    // Splits the number from the high end down, so the codes keep its byte order on any host.
    // 0x0001020304050607 gives the manufacturer code 01 02 03 and the model code 04 05 06 07. The
    // top byte, bits 56 to 63, is not used, and m_reserved keeps its initial value.
    const uint8_t mfrCode[3] = {static_cast<uint8_t>(value >> 48), static_cast<uint8_t>(value >> 40),
                                static_cast<uint8_t>(value >> 32)};
    const uint8_t modelCode[4] = {static_cast<uint8_t>(value >> 24), static_cast<uint8_t>(value >> 16),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value)};
    m_mfrCode = OcaBlobFixedLen<3>(mfrCode);
    m_modelCode = OcaBlobFixedLen<4>(modelCode);
}

void OcaModelGUID::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // The reserved field goes first, and the two codes follow without lengths because their sizes
    // are fixed by type.
    MarshalFields(cursor, writer, m_reserved, m_mfrCode, m_modelCode);
}

bool OcaModelGUID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // The reserved field is stored as received, not checked, so a value read and then written
    // again carries it unchanged.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_reserved, m_mfrCode, m_modelCode), *this);
}

uint32_t OcaModelGUID::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_reserved, m_mfrCode, m_modelCode);
}

OcaString OcaModelGUID::ToString() const
{
    // Both codes are fixed-length blobs whose text is their size, so two different GUIDs give the
    // same text here.
    return ComposeText("mfrCode: {", m_mfrCode.ToString(), "},modelCode: {", m_modelCode.ToString(), "}");
}

// ---- OcaNetworkAddress

OcaNetworkAddress::OcaNetworkAddress(const OcaBlob& value) : m_value(value)
{
}

void OcaNetworkAddress::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    // The blob is the whole wire form: its length and bytes, with nothing added for the wrapper.
    m_value.Marshal(cursor, writer);
}

bool OcaNetworkAddress::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // No reset is needed here, since the blob empties itself on each failing path.
    return m_value.Unmarshal(left, cursor, reader);
}

uint32_t OcaNetworkAddress::GetSize(const IOcaWriter& writer) const
{
    return m_value.GetSize(writer);
}

OcaString OcaNetworkAddress::ToString() const
{
    return ComposeText("value: {", m_value.ToString(), "}");
}

// ---- OcaNetworkNodeID

OcaNetworkNodeID::OcaNetworkNodeID(const OcaBlob& value) : m_value(value)
{
}

void OcaNetworkNodeID::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    m_value.Marshal(cursor, writer);
}

bool OcaNetworkNodeID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // As with the network address, the blob leaves itself empty when the read fails.
    return m_value.Unmarshal(left, cursor, reader);
}

uint32_t OcaNetworkNodeID::GetSize(const IOcaWriter& writer) const
{
    return m_value.GetSize(writer);
}

OcaString OcaNetworkNodeID::ToString() const
{
    return ComposeText("value: {", m_value.ToString(), "}");
}

// ---- OcaNetworkStatistics

OcaNetworkStatistics::OcaNetworkStatistics(uint32_t txErrors, uint32_t rxErrors)
    : m_txErrors(txErrors), m_rxErrors(rxErrors)
{
}

bool OcaNetworkStatistics::operator==(const OcaNetworkStatistics& other) const
{
    return m_txErrors == other.m_txErrors && m_rxErrors == other.m_rxErrors;
}

void OcaNetworkStatistics::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_txErrors, m_rxErrors);
}

bool OcaNetworkStatistics::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // With 6 bytes left, the first counter can be read but the second cannot; both then return to
    // their defaults.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_txErrors, m_rxErrors), *this);
}

uint32_t OcaNetworkStatistics::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_txErrors, m_rxErrors);
}

OcaString OcaNetworkStatistics::ToString() const
{
    return ComposeText("txErrors: ", ValueToString(m_txErrors), ",rxErrors: ", ValueToString(m_rxErrors));
}

// ---- OcaNetworkSystemInterfaceID

OcaNetworkSystemInterfaceID::OcaNetworkSystemInterfaceID(const OcaBlob& systemInterfaceHandle,
                                                         const OcaNetworkAddress& myNetworkAddress)
    : m_systemInterfaceHandle(systemInterfaceHandle), m_myNetworkAddress(myNetworkAddress)
{
}

bool OcaNetworkSystemInterfaceID::operator==(const OcaNetworkSystemInterfaceID& other) const
{
    return m_systemInterfaceHandle == other.m_systemInterfaceHandle && m_myNetworkAddress == other.m_myNetworkAddress;
}

void OcaNetworkSystemInterfaceID::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_systemInterfaceHandle, m_myNetworkAddress);
}

bool OcaNetworkSystemInterfaceID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Both parts are cleared together, so a handle that was read before the address failed does
    // not remain paired with an empty address.
    if (!UnmarshalFields(left, cursor, reader, m_systemInterfaceHandle, m_myNetworkAddress)) {
        m_systemInterfaceHandle = OcaBlob();
        m_myNetworkAddress = OcaNetworkAddress();
        return false;
    }
    return true;
}

uint32_t OcaNetworkSystemInterfaceID::GetSize(const IOcaWriter& writer) const
{
    // Each part carries its own 16-bit length: a 4-byte handle and a 6-byte address take 2 + 4 + 2
    // + 6 = 14 bytes.
    return GetSizeFields(writer, m_systemInterfaceHandle, m_myNetworkAddress);
}

OcaString OcaNetworkSystemInterfaceID::ToString() const
{
    return ComposeText("systemInterfaceHandle: {", m_systemInterfaceHandle.ToString(), "},myNetworkAddress: {",
                       m_myNetworkAddress.ToString(), "}");
}

// ---- OcaMediaClockRate

OcaMediaClockRate::OcaMediaClockRate(float nominalRate, float pullRange, float accuracy, float jitterMax)
    : m_nominalRate(nominalRate), m_pullRange(pullRange), m_accuracy(accuracy), m_jitterMax(jitterMax)
{
}

bool OcaMediaClockRate::operator==(const OcaMediaClockRate& other) const
{
    // The floats are compared through CompareValue, not with a plain ==, so its rule decides when
    // two rates count as equal.
    return CompareValue(m_nominalRate, other.m_nominalRate) && CompareValue(m_pullRange, other.m_pullRange) &&
           CompareValue(m_accuracy, other.m_accuracy) && CompareValue(m_jitterMax, other.m_jitterMax);
}

void OcaMediaClockRate::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_nominalRate, m_pullRange, m_accuracy, m_jitterMax);
}

bool OcaMediaClockRate::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_nominalRate, m_pullRange, m_accuracy, m_jitterMax),
                       *this);
}

uint32_t OcaMediaClockRate::GetSize(const IOcaWriter& writer) const
{
    // Four 32-bit floats, so 16 bytes for any values.
    return GetSizeFields(writer, m_nominalRate, m_pullRange, m_accuracy, m_jitterMax);
}

OcaString OcaMediaClockRate::ToString() const
{
    return ComposeText("nominalRate: ", ValueToString(m_nominalRate), ",pullRange: ", ValueToString(m_pullRange),
                       ",accuracy: ", ValueToString(m_accuracy), ",jitterMax: ", ValueToString(m_jitterMax));
}

// ---- OcaLibVolIdentifier

OcaLibVolIdentifier::OcaLibVolIdentifier(uint32_t library, uint32_t id) : m_library(library), m_id(id)
{
}

void OcaLibVolIdentifier::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_library, m_id);
}

bool OcaLibVolIdentifier::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    // Library and ID are reset as a pair, so an ID is never left combined with a library from a
    // different read.
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_library, m_id), *this);
}

uint32_t OcaLibVolIdentifier::GetSize(const IOcaWriter& writer) const
{
    return GetSizeFields(writer, m_library, m_id);
}

OcaString OcaLibVolIdentifier::ToString() const
{
    return ComposeText("library: ", ValueToString(m_library), ",id: ", ValueToString(m_id));
}

// ---- OcaLibVolData_ParamSet

OcaLibVolData_ParamSet::OcaLibVolData_ParamSet(uint32_t targetBlockType, const OcaBlob& parData)
    : m_targetBlockType(targetBlockType), m_parData(parData)
{
}

void OcaLibVolData_ParamSet::Marshal(uint8_t** cursor, const IOcaWriter& writer) const
{
    MarshalFields(cursor, writer, m_targetBlockType, m_parData);
}

bool OcaLibVolData_ParamSet::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    return ResetUnless(UnmarshalFields(left, cursor, reader, m_targetBlockType, m_parData), *this);
}

uint32_t OcaLibVolData_ParamSet::GetSize(const IOcaWriter& writer) const
{
    // The type takes 4 bytes and the blob its length field plus contents: 10 bytes of parameter
    // data give 4 + 2 + 10 = 16.
    return GetSizeFields(writer, m_targetBlockType, m_parData);
}

OcaString OcaLibVolData_ParamSet::ToString() const
{
    // The parameter data appears by size only, so sets of equal length for the same block type
    // look alike in this text.
    return ComposeText("targetBlockType: ", ValueToString(m_targetBlockType), ",parData: {", m_parData.ToString(),
                       "}");
}
