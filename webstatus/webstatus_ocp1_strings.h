// The OCP.1 registration strings the diagnostics filters look for in a zone
// transfer. They must stay equal to the OCP.1 network object's own constants,
// which advertise the device under these service types.
#pragma once

namespace webstatus {

inline constexpr const char INSECURE_REGISTRATION_TYPE[] = "_oca._tcp";
inline constexpr const char SECURE_REGISTRATION_TYPE[] = "_ocasec._tcp";
inline constexpr const char LOCAL_REGISTRATION_DOMAIN[] = "local";

}  // namespace webstatus
