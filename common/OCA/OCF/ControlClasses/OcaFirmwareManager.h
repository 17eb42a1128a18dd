/*
 * Declares the abstract firmware manager: the eight update operations are pure virtual, so only a
 * device class that implements them all can be instantiated, while method dispatch and the class
 * ID are settled here.
 */
#ifndef OCA_OCAFIRMWAREMANAGER_H
#define OCA_OCAFIRMWAREMANAGER_H

#include <cstdint>

#include "OcaBlob.h"
#include "OcaDescriptors.h"
#include "OcaList.h"
#include "OcaManager.h"

// Object number 3: the generic half of the firmware manager. It decodes the
// upload methods strictly and hands each to the device's implementation.
class OcaFirmwareManager : public OcaManager
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint32_t OBJECT_NUMBER = 3;

    OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session, const OcaMethodID& methodID,
                      const OcaMessageParameters& parameters, OcaMessageResponse* response) override;
    const OcaClassID& GetClassID() const override;

    // The return value carries only the status, so results come back through the parameter.
    virtual OcaStatus GetComponentVersions(OcaList<OcaVersion>& versions) const = 0;
    virtual OcaStatus StartUpdateProcess() = 0;
    virtual OcaStatus BeginActiveImageUpdate(OcaComponent component) = 0;
    virtual OcaStatus AddImageData(uint32_t id, const OcaBlob& imageData) = 0;
    virtual OcaStatus VerifyImage(const OcaBlob& verifyData) = 0;
    virtual OcaStatus EndActiveImageUpdate() = 0;
    virtual OcaStatus BeginPassiveComponentUpdate(OcaComponent component, const OcaNetworkAddress& serverAddress,
                                                  const OcaString& updateFileName) = 0;
    virtual OcaStatus EndUpdateProcess() = 0;

protected:
    // Takes no object number, role or name, unlike OcaManager's constructor, because the number is
    // fixed by OBJECT_NUMBER.
    OcaFirmwareManager();
};

#endif
