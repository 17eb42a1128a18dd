/*
 * Decodes controller calls for a firmware update and hands them to the methods that do the work.
 * Execute refuses a locked-out session, passes methods of other class levels to OcaManager, then
 * reads the arguments and calls the matching method. It keeps no record of how far an update has
 * come, so each call is passed on in the order it arrives.
 */
#include "OcaFirmwareManager.h"

namespace {

constexpr uint16_t kFirmwareManagerClassFields[] = {1, 3, 3};

// These values are the method indexes matched against incoming calls, so renumbering one would
// send a controller's request to a different operation.
enum Method : uint16_t
{
    kGetComponentVersions = 1,
    kStartUpdateProcess = 2,
    kBeginActiveImageUpdate = 3,
    kAddImageData = 4,
    kVerifyImage = 5,
    kEndActiveImageUpdate = 6,
    kBeginPassiveComponentUpdate = 7,
    kEndUpdateProcess = 8,
};

}  // namespace

const OcaClassID OcaFirmwareManager::CLASS_ID(3, kFirmwareManagerClassFields);

OcaFirmwareManager::OcaFirmwareManager()
    : OcaManager(OBJECT_NUMBER, OcaString("FirmwareManager"), OcaString("FirmwareManager"))
{
}

const OcaClassID& OcaFirmwareManager::GetClassID() const
{
    return CLASS_ID;
}

OcaStatus OcaFirmwareManager::Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                                      const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                                      OcaMessageResponse* response)
{
    if (IsLocked(session)) {
        return OCASTATUS_LOCKED;
    }
    // Index numbers are only meaningful within a level: index 1 means kGetComponentVersions here,
    // but at another level it belongs to the base class.
    if (methodID.GetLevel() != LevelOf(CLASS_ID)) {
        return OcaManager::Execute(reader, writer, session, methodID, parameters, response);
    }
    OcaStatus status = OCASTATUS_OK;
    switch (methodID.GetIndex()) {
    case kGetComponentVersions: {
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        OcaList<OcaVersion> versions;
        status = GetComponentVersions(versions);
        // This case returns directly because it has a list to write; the cases that break share
        // the empty reply at the end.
        return status != OCASTATUS_OK ? status : WriteResults(response, writer, versions);
    }
    case kStartUpdateProcess:
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = StartUpdateProcess();
        break;
    case kBeginActiveImageUpdate: {
        // Only a starting value: the call goes ahead only if ReadArguments succeeds in reading the
        // component from the message.
        OcaComponent component = OCACOMPONENT_BOOTLOADER;
        if (!ReadArguments(parameters, reader, component)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = BeginActiveImageUpdate(component);
        break;
    }
    case kAddImageData: {
        uint32_t id = 0;
        OcaBlob imageData;
        // The arguments are read in the order listed, id before data, so this order has to match
        // the message layout.
        if (!ReadArguments(parameters, reader, id, imageData)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = AddImageData(id, imageData);
        break;
    }
    case kVerifyImage: {
        OcaBlob verifyData;
        if (!ReadArguments(parameters, reader, verifyData)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = VerifyImage(verifyData);
        break;
    }
    case kEndActiveImageUpdate:
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = EndActiveImageUpdate();
        break;
    case kBeginPassiveComponentUpdate: {
        OcaComponent component = OCACOMPONENT_BOOTLOADER;
        OcaNetworkAddress serverAddress;
        OcaString updateFileName;
        // Three arguments must all be read before the update begins; if reading fails,
        // BeginPassiveComponentUpdate is not called.
        if (!ReadArguments(parameters, reader, component, serverAddress, updateFileName)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = BeginPassiveComponentUpdate(component, serverAddress, updateFileName);
        break;
    }
    case kEndUpdateProcess:
        if (!ReadArguments(parameters, reader)) {
            return OCASTATUS_PARAMETER_ERROR;
        }
        status = EndUpdateProcess();
        break;
    // Returning here keeps an unknown index from reaching the shared reply below, where the
    // initial OK status would make it look successful.
    default:
        return OCASTATUS_BAD_METHOD;
    }
    // A failed operation returns its own status and writes no results; a successful one writes a
    // reply without values, and the outcome of that write becomes the answer.
    return status != OCASTATUS_OK ? status : WriteResults(response, writer);
}
