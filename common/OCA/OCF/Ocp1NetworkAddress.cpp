/*
 * Keeps OCP.1 addresses, node IDs and interface descriptions in step with the opaque blobs that
 * the generic base classes carry. Constructors go from fields to blob through UpdateBlob and
 * EncodeBlob; CreateFromBase and Unmarshal go from blob to fields through GetValuesFromBase and
 * DecodeBlob. For each class the field order in UpdateBlob and GetValuesFromBase must be the same,
 * as the fields lie back to back in the blob. On a blob that does not decode, CreateFromBase logs
 * a warning and returns null, while Unmarshal clears the fields and returns false.
 */
#include "Ocp1NetworkAddress.h"

#include <vector>

#include "IOcfLog.h"
#include "OcaBlob.h"
#include "OcaValueTemplates.h"
#include "OcfHostInterface.h"
#include "Ocp1Reader.h"
#include "Ocp1Writer.h"

namespace {

constexpr const char* kSourceTag = "Ocp1NetworkAddress";
// A blob carries a 16-bit length.
constexpr uint64_t kMaxBlobLength = 0xFFFF;

// The fields written back to back with the OCP.1 writer, as a blob. Content
// that does not fit a blob's 16-bit length (only possible for texts the
// device itself made) leaves the blob empty, which no reader takes for an
// OCP.1 value.
template <typename... T>
OcaBlob EncodeBlob(const T&... fields)
{
    const Ocp1Writer sizer;
    const uint64_t size = GetSizeFields(sizer, fields...);
    // 65535 bytes still pass. Without this check the 16-bit cast below would silently shorten the
    // length: 65540 bytes would become a blob of 4.
    if (size > kMaxBlobLength) {
        return OcaBlob();
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(size));
    uint8_t* cursor = bytes.data();
    const Ocp1Writer writer(bytes.data() + bytes.size());
    MarshalFields(&cursor, writer, fields...);
    if (writer.HasFailed()) {
        return OcaBlob();
    }
    return OcaBlob(static_cast<uint16_t>(bytes.size()), bytes.data());
}

// Reads the fields from the blob; with whole, every byte must be used.
template <typename... T>
bool DecodeBlob(const OcaBlob& blob, bool whole, T&... fields)
{
    // An OCP.1 reader of its own, whatever reader the surrounding message came through, since the
    // encoding inside the blob is fixed.
    const Ocp1Reader reader;
    uint32_t left = blob.GetLength();
    const uint8_t* cursor = blob.GetData();
    if (!UnmarshalFields(left, &cursor, reader, fields...)) {
        return false;
    }
    return !whole || left == 0;
}

// Under the caller's site: a controller reaches each caller on its own.
void LogNotOcp1(const char* text, OcfLogSite where = {})
{
    OcfHostInterface::GetLogger()->LogMessage(IOcfLog::kLevelWarning, IOcfLog::kPrefixWarning, kSourceTag,
                                              {__LINE__, where}, "%s", text);
}

}  // namespace

// ---- Ocp1NetworkAddress

Ocp1NetworkAddress::Ocp1NetworkAddress()
{
    // Even a default address gets a blob that decodes, holding an empty host and port 0, rather
    // than an empty blob.
    UpdateBlob();
}

Ocp1NetworkAddress::Ocp1NetworkAddress(const OcaString& host, uint16_t port) : m_host(host), m_port(port)
{
    UpdateBlob();
}

void Ocp1NetworkAddress::UpdateBlob()
{
    m_value = EncodeBlob(m_host, m_port);
}

bool Ocp1NetworkAddress::GetValuesFromBase(const OcaNetworkAddress& address, OcaString& host, uint16_t& port)
{
    // Passing false lets bytes follow the port. On failure host may already have been changed, so
    // CreateFromBase and Unmarshal pass locals and copy them only on success.
    return DecodeBlob(address.GetValue(), false, host, port);
}

std::unique_ptr<Ocp1NetworkAddress> Ocp1NetworkAddress::CreateFromBase(const OcaNetworkAddress& address)
{
    OcaString host;
    uint16_t port = 0;
    if (!GetValuesFromBase(address, host, port)) {
        LogNotOcp1("Network address not an Ocp1NetworkAddress");
        return nullptr;
    }
    // The constructor encodes host and port afresh, so bytes that followed the port in the source
    // blob are not carried over.
    return std::make_unique<Ocp1NetworkAddress>(host, port);
}

bool Ocp1NetworkAddress::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    OcaString host;
    uint16_t port = 0;
    // The base read must come first: it fills the blob that GetValuesFromBase then decodes from
    // this same object.
    if (!OcaNetworkAddress::Unmarshal(left, cursor, reader) || !GetValuesFromBase(*this, host, port)) {
        m_host = OcaString();
        m_port = 0;
        return false;
    }
    m_host = host;
    m_port = port;
    return true;
}

// ---- Ocp1NetworkNodeID

Ocp1NetworkNodeID::Ocp1NetworkNodeID()
{
    UpdateBlob();
}

Ocp1NetworkNodeID::Ocp1NetworkNodeID(const OcaString& nodeID) : m_nodeID(nodeID)
{
    UpdateBlob();
}

void Ocp1NetworkNodeID::UpdateBlob()
{
    m_value = EncodeBlob(m_nodeID);
}

bool Ocp1NetworkNodeID::GetValuesFromBase(const OcaNetworkNodeID& nodeID, OcaString& value)
{
    // The whole blob must belong to the text: one byte left over fails the decode, where
    // Ocp1NetworkAddress would accept it.
    return DecodeBlob(nodeID.GetValue(), true, value);
}

std::unique_ptr<Ocp1NetworkNodeID> Ocp1NetworkNodeID::CreateFromBase(const OcaNetworkNodeID& nodeID)
{
    OcaString value;
    if (!GetValuesFromBase(nodeID, value)) {
        LogNotOcp1("Network node ID not an Ocp1NetworkNodeID");
        return nullptr;
    }
    return std::make_unique<Ocp1NetworkNodeID>(value);
}

bool Ocp1NetworkNodeID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    OcaString value;
    if (!OcaNetworkNodeID::Unmarshal(left, cursor, reader) || !GetValuesFromBase(*this, value)) {
        m_nodeID = OcaString();
        return false;
    }
    m_nodeID = value;
    return true;
}

// ---- Ocp1NetworkSystemInterfaceID

Ocp1NetworkSystemInterfaceID::Ocp1NetworkSystemInterfaceID()
{
    UpdateBlob();
}

Ocp1NetworkSystemInterfaceID::Ocp1NetworkSystemInterfaceID(uint32_t interfaceIndex)
    : m_interfaceIndex(interfaceIndex)
{
    // The handle blob still carries all nine fields, the eight others at their initial values,
    // such as link down and type unknown.
    UpdateBlob();
}

Ocp1NetworkSystemInterfaceID::Ocp1NetworkSystemInterfaceID(
    uint32_t interfaceIndex, const OcaString& ipAddress, uint8_t subnetMaskLength, const OcaString& defaultGateway,
    const OcaString& dnsServer, const OcaString& dnsDomainName, bool linkUp, uint64_t adapterSpeed,
    Ocp1IPParametersType ipParametersType, const OcaBlobFixedLen<6>& macAddress)
    : m_interfaceIndex(interfaceIndex),
      m_ipAddress(ipAddress),
      m_subnetMaskLength(subnetMaskLength),
      m_defaultGateway(defaultGateway),
      m_dnsServer(dnsServer),
      m_dnsDomainName(dnsDomainName),
      m_linkUp(linkUp),
      m_adapterSpeed(adapterSpeed),
      m_ipParametersType(ipParametersType),
      m_macAddress(macAddress)
{
    UpdateBlob();
}

void Ocp1NetworkSystemInterfaceID::UpdateBlob()
{
    m_myNetworkAddress = OcaNetworkAddress(EncodeBlob(m_ipAddress));
    m_systemInterfaceHandle = EncodeBlob(m_interfaceIndex, m_subnetMaskLength, m_defaultGateway, m_dnsServer,
                                         m_dnsDomainName, m_linkUp, m_adapterSpeed, m_ipParametersType, m_macAddress);
}

bool Ocp1NetworkSystemInterfaceID::GetValuesFromBase(const OcaNetworkSystemInterfaceID& id, uint32_t& interfaceIndex,
                                                     OcaString& ipAddress, uint8_t& subnetMaskLength,
                                                     OcaString& defaultGateway, OcaString& dnsServer,
                                                     OcaString& dnsDomainName, bool& linkUp, uint64_t& adapterSpeed,
                                                     Ocp1IPParametersType& ipParametersType,
                                                     OcaBlobFixedLen<6>& macAddress)
{
    // Both blobs must decode to their last byte. The address is tried first, and if it fails the
    // handle is not read, so on failure the outputs may be partly set.
    return DecodeBlob(id.GetMyNetworkAddress().GetValue(), true, ipAddress) &&
           DecodeBlob(id.GetSystemInterfaceHandle(), true, interfaceIndex, subnetMaskLength, defaultGateway, dnsServer,
                      dnsDomainName, linkUp, adapterSpeed, ipParametersType, macAddress);
}

std::unique_ptr<Ocp1NetworkSystemInterfaceID> Ocp1NetworkSystemInterfaceID::CreateFromBase(
    const OcaNetworkSystemInterfaceID& id)
{
    Ocp1NetworkSystemInterfaceID decoded;
    if (!GetValuesFromBase(id, decoded.m_interfaceIndex, decoded.m_ipAddress, decoded.m_subnetMaskLength,
                           decoded.m_defaultGateway, decoded.m_dnsServer, decoded.m_dnsDomainName, decoded.m_linkUp,
                           decoded.m_adapterSpeed, decoded.m_ipParametersType, decoded.m_macAddress)) {
        LogNotOcp1("Network System Interface ID not an Ocp1NetworkSystemInterfaceID.");
        return nullptr;
    }
    // Until this call the scratch object still has the blobs of its default construction, with
    // index 0 and empty texts; the copy made next would pair them with the new fields.
    decoded.UpdateBlob();
    return std::make_unique<Ocp1NetworkSystemInterfaceID>(decoded);
}

bool Ocp1NetworkSystemInterfaceID::Unmarshal(uint32_t& left, const uint8_t** cursor, const IOcaReader& reader)
{
    Ocp1NetworkSystemInterfaceID decoded;
    // The blobs land in this object but the fields in decoded, so a failure halfway leaves no mix
    // of old and new fields; the whole object then goes back to its defaults.
    if (!OcaNetworkSystemInterfaceID::Unmarshal(left, cursor, reader) ||
        !GetValuesFromBase(*this, decoded.m_interfaceIndex, decoded.m_ipAddress, decoded.m_subnetMaskLength,
                           decoded.m_defaultGateway, decoded.m_dnsServer, decoded.m_dnsDomainName, decoded.m_linkUp,
                           decoded.m_adapterSpeed, decoded.m_ipParametersType, decoded.m_macAddress)) {
        *this = Ocp1NetworkSystemInterfaceID();
        return false;
    }
    // Encodes the decoded fields again, so the assignment below replaces the received blobs with
    // rebuilt ones; Ocp1NetworkAddress and Ocp1NetworkNodeID instead keep theirs as read.
    decoded.UpdateBlob();
    *this = decoded;
    return true;
}
