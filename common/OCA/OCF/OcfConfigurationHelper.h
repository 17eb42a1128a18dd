#ifndef OCA_OCFCONFIGURATIONHELPER_H
#define OCA_OCFCONFIGURATIONHELPER_H

#include <cstdint>

// Holds the one handler of upgrade-status changes. Nothing on this platform
// raises such a change, so the handler is kept but never called.
class OcfConfigurationHelper
{
public:
    enum class UpgradeStatus : uint8_t
    {
        InProgress = 1,
        EndedWithoutError = 2,
        EndedWithError = 3,
    };

    class IConfigurationChangedEventHandler
    {
    public:
        virtual ~IConfigurationChangedEventHandler() = default;
        virtual void OnUpgradeStatusChanged(UpgradeStatus status) = 0;
    };

    // False when a handler is already held; the first one stays.
    static bool RegisterEventHandler(IConfigurationChangedEventHandler& handler);
    static void UnregisterEventHandler(const IConfigurationChangedEventHandler& handler);
    static bool Initialize() { return true; }
    static void Shutdown() {}

private:
    static IConfigurationChangedEventHandler* s_handler;
};

#endif
