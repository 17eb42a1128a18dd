/*
 * Holds small records that are filled by a constructor or by Unmarshal and then read through const
 * getters; there are no setters, so changing a value means assigning a new object. Marshal writes
 * through the writer it is given and GetSize asks a writer for the byte count, which keeps the
 * encoding itself out of these classes. Nested values such as OcaClassID and OcaNetworkAddress
 * take part as whole fields. A new field has to go into Marshal, Unmarshal, GetSize and ToString
 * alike, and into operator== where the class has one.
 */
#ifndef OCA_OCADESCRIPTORS_H
#define OCA_OCADESCRIPTORS_H

#include <cstdint>

#include "IOcaMarshal.h"
#include "OcaBlob.h"
#include "OcaBlobFixedLen.h"
#include "OcaEnumerations.h"
#include "OcaIdentifiers.h"
#include "OcaString.h"

// Version, model and manager descriptors, network values, media clock rates
// and the library-volume types. Fields in declaration order; a failed read
// resets every field to its default.

class OcaVersion : public IOcaMarshal
{
public:
    // Leaves the three numbers at 0, which is also the state after a failed Unmarshal, so the
    // return value of the read has to be checked; the object alone cannot tell the two cases
    // apart.
    OcaVersion() = default;
    OcaVersion(uint32_t major, uint32_t minor, uint32_t build, OcaComponent component);

    uint32_t GetMajor() const { return m_major; }
    uint32_t GetMinor() const { return m_minor; }
    uint32_t GetBuild() const { return m_build; }
    // May hold a value without an enumerator: the traits of OcaComponent accept 0 to 0xFFFF on a
    // read while only 0 is declared, so a switch over the result needs a default branch.
    OcaComponent GetComponent() const { return m_component; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_major = 0;
    uint32_t m_minor = 0;
    uint32_t m_build = 0;
    OcaComponent m_component = GetDefaultValue<OcaComponent>();
};

// Describes one manager object by its number, name and class. Class ID and class version are
// separate fields here, not an OcaClassIdentification.
class OcaManagerDescriptor : public IOcaMarshal
{
public:
    OcaManagerDescriptor() = default;
    OcaManagerDescriptor(uint32_t objectNumber, const OcaString& name, const OcaClassID& classID,
                         uint16_t classVersion);

    uint32_t GetObjectNumber() const { return m_objectNumber; }
    // The reference points into this object: it ends with the descriptor, and a later Unmarshal or
    // assignment changes what it shows. Copy the string to keep it longer.
    const OcaString& GetName() const { return m_name; }
    const OcaClassID& GetClassID() const { return m_classID; }
    uint16_t GetClassVersion() const { return m_classVersion; }

    bool operator==(const OcaManagerDescriptor& other) const;
    bool operator!=(const OcaManagerDescriptor& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    // Depends on the length of the name and on the number of class ID fields, so ask each object
    // and do not keep one size for the type.
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_objectNumber = 0;
    OcaString m_name;
    // OcaClassID refuses to read an ID that has no fields or does not begin with 1, so a
    // descriptor meant to be read back needs a real class ID here.
    OcaClassID m_classID;
    uint16_t m_classVersion = 0;
};

// Three free texts about the device model; unlike OcaModelGUID, its encoded size varies with their
// contents.
class OcaModelDescription : public IOcaMarshal
{
public:
    OcaModelDescription() = default;
    // All three parameters have the same type, so swapped arguments still compile. Keep to
    // manufacturer, name, version.
    OcaModelDescription(const OcaString& manufacturer, const OcaString& name, const OcaString& version);

    const OcaString& GetManufacturer() const { return m_manufacturer; }
    const OcaString& GetName() const { return m_name; }
    const OcaString& GetVersion() const { return m_version; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    OcaString m_manufacturer;
    OcaString m_name;
    OcaString m_version;
};

// Eight bytes: a reserved byte, the 24-bit manufacturer code and the 32-bit model code.
class OcaModelGUID : public IOcaMarshal
{
public:
    OcaModelGUID() = default;
    // Bits 56-63 are ignored (the reserved byte stays 0); then the manufacturer
    // code and the model code, most significant byte first.
    explicit OcaModelGUID(uint64_t value);

    const OcaBlobFixedLen<1>& GetReserved() const { return m_reserved; }
    // Example: the value 0x00A1B2C300000007 gives the bytes A1 B2 C3 here and 00 00 00 07 as the
    // model code.
    const OcaBlobFixedLen<3>& GetMfrCode() const { return m_mfrCode; }
    const OcaBlobFixedLen<4>& GetModelCode() const { return m_modelCode; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    // The reserved byte's value is not tested.
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    // The three blobs have fixed lengths of 1, 3 and 4 bytes, and their order is the order on the
    // wire; reordering them would move the manufacturer code within the eight bytes.
    OcaBlobFixedLen<1> m_reserved;
    OcaBlobFixedLen<3> m_mfrCode;
    OcaBlobFixedLen<4> m_modelCode;
};

// Wraps an address as plain bytes and gives them no meaning of its own, so the form of the address
// is a matter between the code that fills it and the code that reads it.
class OcaNetworkAddress : public IOcaMarshal
{
public:
    OcaNetworkAddress() = default;
    // Explicit, so that a bare OcaBlob does not turn into an address unnoticed, for instance when
    // it is passed where an address is expected.
    explicit OcaNetworkAddress(const OcaBlob& value);

    const OcaBlob& GetValue() const { return m_value; }

    // Compares the bytes only. Two objects of a derived class compared through this operator are
    // equal as soon as their blobs are, whatever else that class adds.
    bool operator==(const OcaNetworkAddress& other) const { return m_value == other.m_value; }
    bool operator!=(const OcaNetworkAddress& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

protected:
    OcaBlob m_value;
};

// Has the same content as OcaNetworkAddress but is a type of its own, so the compiler rejects a
// node ID where an address is wanted and the reverse.
class OcaNetworkNodeID : public IOcaMarshal
{
public:
    OcaNetworkNodeID() = default;
    explicit OcaNetworkNodeID(const OcaBlob& value);

    const OcaBlob& GetValue() const { return m_value; }

    bool operator==(const OcaNetworkNodeID& other) const { return m_value == other.m_value; }
    bool operator!=(const OcaNetworkNodeID& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

protected:
    OcaBlob m_value;
};

class OcaNetworkStatistics : public IOcaMarshal
{
public:
    OcaNetworkStatistics() = default;
    // Transmit errors come first, then receive errors; both are uint32_t, so the compiler does not
    // notice a swap.
    OcaNetworkStatistics(uint32_t txErrors, uint32_t rxErrors);

    uint32_t GetTxErrors() const { return m_txErrors; }
    uint32_t GetRxErrors() const { return m_rxErrors; }

    bool operator==(const OcaNetworkStatistics& other) const;
    bool operator!=(const OcaNetworkStatistics& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_txErrors = 0;
    uint32_t m_rxErrors = 0;
};

// Pairs a handle for a system interface with the device's own address on it. The handle is an
// uninterpreted blob, and both parts may be of varying length.
class OcaNetworkSystemInterfaceID : public IOcaMarshal
{
public:
    OcaNetworkSystemInterfaceID() = default;
    OcaNetworkSystemInterfaceID(const OcaBlob& systemInterfaceHandle, const OcaNetworkAddress& myNetworkAddress);

    const OcaBlob& GetSystemInterfaceHandle() const { return m_systemInterfaceHandle; }
    const OcaNetworkAddress& GetMyNetworkAddress() const { return m_myNetworkAddress; }

    bool operator==(const OcaNetworkSystemInterfaceID& other) const;
    bool operator!=(const OcaNetworkSystemInterfaceID& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

protected:
    OcaBlob m_systemInterfaceHandle;
    // Nested as a complete value, so a change to how OcaNetworkAddress is encoded changes the
    // encoding of this class too.
    OcaNetworkAddress m_myNetworkAddress;
};

class OcaMediaClockRate : public IOcaMarshal
{
public:
    OcaMediaClockRate() = default;
    // Four floats in a row: the order nominal rate, pull range, accuracy, maximum jitter is the
    // only thing that tells them apart at the call.
    OcaMediaClockRate(float nominalRate, float pullRange, float accuracy, float jitterMax);

    float GetNominalRate() const { return m_nominalRate; }
    float GetPullRange() const { return m_pullRange; }
    float GetAccuracy() const { return m_accuracy; }
    float GetJitterMax() const { return m_jitterMax; }

    // Each field compared as property values are (floats within 1e-16).
    bool operator==(const OcaMediaClockRate& other) const;
    // The tolerance counts only for values very close to 0. Near 48000 neighbouring floats lie
    // about 0.004 apart, so there two rates are equal only when they are the same float.
    bool operator!=(const OcaMediaClockRate& other) const { return !(*this == other); }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    float m_nominalRate = 0.0f;
    float m_pullRange = 0.0f;
    float m_accuracy = 0.0f;
    float m_jitterMax = 0.0f;
};

// Names a volume by two numbers, the library and the ID within it; neither is enough alone, so
// keep them together when using this as a key.
class OcaLibVolIdentifier : public IOcaMarshal
{
public:
    OcaLibVolIdentifier() = default;
    OcaLibVolIdentifier(uint32_t library, uint32_t id);

    uint32_t GetLibrary() const { return m_library; }
    uint32_t GetID() const { return m_id; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_library = 0;
    uint32_t m_id = 0;
};

// Couples a block of parameter data with the type of block it is meant for.
class OcaLibVolData_ParamSet : public IOcaMarshal
{
public:
    OcaLibVolData_ParamSet() = default;
    OcaLibVolData_ParamSet(uint32_t targetBlockType, const OcaBlob& parData);

    uint32_t GetTargetBlockType() const { return m_targetBlockType; }
    // Returns the bytes as stored; they have to be read in the light of GetTargetBlockType, since
    // the blob is not interpreted here.
    const OcaBlob& GetParData() const { return m_parData; }

    void Marshal(uint8_t** cursor, const IOcaWriter& writer) const override;
    bool Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader) override;
    uint32_t GetSize(const IOcaWriter& writer) const override;
    virtual OcaString ToString() const;

private:
    uint32_t m_targetBlockType = 0;
    OcaBlob m_parData;
};

#endif
