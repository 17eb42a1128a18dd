#ifndef DEVICE_VELINFIRMWAREMANAGER_H
#define DEVICE_VELINFIRMWAREMANAGER_H

#include <cstdint>
#include <string>

#include "OcaFirmwareManager.h"

// The components this product family reports and updates.
namespace VelinComponent {
constexpr OcaComponent kHostProcessor = static_cast<OcaComponent>(7);
constexpr OcaComponent kRuviDaemonTools = static_cast<OcaComponent>(8);
constexpr OcaComponent kRuviApi = static_cast<OcaComponent>(9);
constexpr OcaComponent kOperatingSystem = static_cast<OcaComponent>(13);
constexpr OcaComponent kDeviceReset = static_cast<OcaComponent>(14);
}  // namespace VelinComponent

// The product family's firmware manager: its own class (level 4) with the
// installed version of any operating-system package (4.1), and the component
// list made of the application's versions and two fixed entries.
class VelinFirmwareManager : public OcaFirmwareManager
{
public:
    static const OcaClassID CLASS_ID;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;
    OcaStatus GetComponentVersions(OcaList<OcaVersion>& versions) const override;

    // 9 when the version cannot be determined.
    virtual OcaStatus GetOperatingSystemComponentVersion(const OcaString& name, OcaString& version) const = 0;
    virtual OcaStatus GetApplicationComponentVersions(OcaList<OcaVersion>& versions) const = 0;
    virtual bool AllowDeviceResetByUpload() const = 0;

    // The component's name for log lines; unknown numbers as numbers.
    static std::string ComponentText(OcaComponent component);

protected:
    VelinFirmwareManager() = default;
};

#endif
