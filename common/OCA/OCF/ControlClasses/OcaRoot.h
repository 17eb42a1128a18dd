#ifndef OCA_OCAROOT_H
#define OCA_OCAROOT_H

#include <cstdint>
#include <tuple>

#include "IOcaReader.h"
#include "IOcaWriter.h"
#include "OcaEnumerations.h"
#include "OcaIdentifiers.h"
#include "OcaMessageParameters.h"
#include "OcaMessages.h"
#include "OcaPropertyChangedEventData.h"
#include "OcaString.h"

class IOcfMutex;

// Base of every object a controller can address: object number, lock, role,
// class identity, the one receiver of its PropertyChanged events, and the
// mutex that guards its fields. Execute is the bottom of the method dispatch
// chain; each class adds one level on top.
//
// The mutex is not recursive: no operation takes it twice, and none holds it
// while it raises an event or calls a delegate.
class OcaRoot
{
public:
    static const OcaClassID CLASS_ID;
    static constexpr uint16_t CLASS_VERSION = 1;
    // The session of calls made by the device itself (in-device event delivery).
    static constexpr uint16_t kDeviceSession = 1;

    // Receives the object's PropertyChanged events; called without the
    // emitter's mutex held, so it may call back into the emitter.
    class IEventDelegate
    {
    public:
        virtual ~IEventDelegate() = default;
        virtual void OnEvent(const OcaEventData& eventData) = 0;
    };

    OcaRoot(uint32_t objectNumber, bool lockable, const OcaString& role);
    OcaRoot(const OcaRoot&) = delete;
    OcaRoot& operator=(const OcaRoot&) = delete;
    virtual ~OcaRoot();

    virtual OcaStatus Lock(uint16_t session);
    // response may be null: the method runs and only its status counts.
    virtual OcaStatus Execute(const IOcaReader& reader, const IOcaWriter& writer, uint16_t session,
                              const OcaMethodID& methodID, const OcaMessageParameters& parameters,
                              OcaMessageResponse* response);
    virtual void SessionLost(uint16_t session);
    virtual bool AddEventSubscription(const OcaEventID& eventID, IEventDelegate& delegate);
    virtual void RemoveEventSubscription(const OcaEventID& eventID);
    virtual const OcaClassID& GetClassID() const;
    virtual uint16_t GetClassVersion() const;

    void TakeMutex() const;
    void ReleaseMutex() const;
    OcaStatus GetLockable(bool& lockable) const;
    OcaStatus Unlock(uint16_t session);
    // True when another session holds this object's lock or the device
    // manager's; the device's own session is exempt from the latter.
    bool IsLocked(uint16_t session) const;
    OcaStatus GetRole(OcaString& role) const;
    OcaStatus GetClassIdentification(OcaClassIdentification& identification) const;
    // Hands the event to the delegate, if any, without the mutex held.
    void PropertyChanged(const OcaEventData& eventData);

    uint32_t GetObjectNumber() const { return m_objectNumber; }

protected:
    // Dispatch helpers shared by every Execute: parameters read strictly,
    // results written only when a response is wanted.
    template <typename... T>
    static bool ReadArguments(const OcaMessageParameters& parameters, const IOcaReader& reader, T&... values)
    {
        return parameters.ReadParameters(std::tuple<T&...>(values...), reader);
    }
    template <typename... T>
    static OcaStatus WriteResults(OcaMessageResponse* response, const IOcaWriter& writer, const T&... values)
    {
        if (response == nullptr) {
            return OCASTATUS_OK;
        }
        return response->WriteParameters(std::tuple<const T&...>(values...), writer) ? OCASTATUS_OK
                                                                                      : OCASTATUS_BUFFER_OVERFLOW;
    }
    // Level of a class: the number of fields of its class ID.
    static uint16_t LevelOf(const OcaClassID& classID) { return classID.GetFieldCount(); }

    // The common property: read under the object mutex.
    template <typename T>
    OcaStatus GetGuarded(const T& field, T& value) const
    {
        TakeMutex();
        value = field;
        ReleaseMutex();
        return OCASTATUS_OK;
    }
    // Changes the field only on a real difference and raises PropertyChanged
    // with the value stored, the mutex released.
    template <typename T>
    void SetGuarded(T& field, const T& value, const OcaPropertyID& property)
    {
        TakeMutex();
        if (field == value) {
            ReleaseMutex();
            return;
        }
        field = value;
        const T stored = field;
        ReleaseMutex();
        PropertyChanged(
            OcaPropertyChangedEventData<T>(GetObjectNumber(), property, stored, OCAPROPERTYCHANGETYPE_CURRENT_CHANGED));
    }

    // The lock holder without the mutex: for subclasses that already hold it.
    uint16_t GetLockHolderUnguarded() const { return m_lockHolder; }

private:
    const uint32_t m_objectNumber;
    const bool m_lockable;
    const OcaString m_role;
    uint16_t m_lockHolder = 0;
    IEventDelegate* m_delegate = nullptr;
    IOcfMutex* m_mutex;
};

#endif
