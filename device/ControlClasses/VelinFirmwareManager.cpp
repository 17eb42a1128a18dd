/*
 * Adds the product family's own level to the firmware manager class. Execute answers method 1 of
 * level 4 and passes calls for other levels to OcaFirmwareManager. The package version and the
 * application's component versions come from pure virtual methods that a derived class supplies;
 * GetComponentVersions appends the fixed entries to the latter.
 */
#include "VelinFirmwareManager.h"

namespace {

constexpr uint16_t kVelinFirmwareManagerClassFields[] = {1, 3, 3, 32769};
constexpr uint16_t kMethodGetOperatingSystemComponentVersion = 1;

}  // namespace

// The 4 is the number of fields in the array and must change with it.
const OcaClassID VelinFirmwareManager::CLASS_ID(4, kVelinFirmwareManagerClassFields);

const OcaClassID& VelinFirmwareManager::GetClassID() const
{
    return CLASS_ID;
}

std::string VelinFirmwareManager::ComponentText(OcaComponent component)
{
    struct Name
    {
        OcaComponent component;
        const char* text;
    };
    static constexpr Name kNames[] = {
        {VelinComponent::kHostProcessor, "HostProcessor"},
        {VelinComponent::kRuviDaemonTools, "RuviDaemonTools"},
        {VelinComponent::kRuviApi, "RuviApi"},
        // The name controllers of the family already show for it.
        {VelinComponent::kOperatingSystem, "OpertingSystemComponent"},
        {VelinComponent::kDeviceReset, "DeviceReset"},
    };
    for (const Name& name : kNames) {
        if (name.component == component) {
            return name.text;
        }
    }
    // A component without a table entry appears as its decimal number, so component 20 gives "20".
    return std::to_string(static_cast<unsigned>(component));
}

OcaStatus VelinFirmwareManager::GetComponentVersions(OcaList<OcaVersion>& versions) const
{
    const OcaStatus status = GetApplicationComponentVersions(versions);
    if (status != OCASTATUS_OK) {
        return status;
    }
    // This 1.0.0 is a constant, not a measured version; the version of an installed package is
    // asked for by name through method 4.1.
    versions.Add(OcaVersion(1, 0, 0, VelinComponent::kOperatingSystem));
    if (AllowDeviceResetByUpload()) {
        versions.Add(OcaVersion(1, 0, 0, VelinComponent::kDeviceReset));
    }
    return OCASTATUS_OK;
}

OcaStatus VelinFirmwareManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                        const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                        OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaFirmwareManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    if (methodID.GetIndex() != kMethodGetOperatingSystemComponentVersion) {
        return OCASTATUS_BAD_METHOD;
    }
    OcaString name;
    if (!ReadArguments(parameters, reader, name)) {
        return OCASTATUS_PARAMETER_ERROR;
    }
    OcaString version;
    const OcaStatus status = GetOperatingSystemComponentVersion(name, version);
    // The response gets a result just when the lookup succeeded; otherwise the status alone goes
    // back.
    return status != OCASTATUS_OK ? status : WriteResults(response, writer, version);
}
