// Two operating-system settings applied at Start and by the filters: the
// country of the local service profile, and the Media Center receiver
// service's account.
#include "driver/card/DeviceObject.h"
#include "driver/frame/registry/Registry.h"

namespace {

constexpr LONG COUNTRY_TEXT_SIZE = 261;
constexpr ULONG COUNTRY_DIGITS = 3;
constexpr LONG SERVICE_ACCOUNT_SIZE = 51;

const CHAR kInternationalKey[] = "\\REGISTRY\\User\\S-1-5-19\\Control Panel\\International";
const CHAR kReceiverServiceKey[] =
    "\\REGISTRY\\MACHINE\\SYSTEM\\CurrentControlSet\\Services\\ehRecvr";

} // namespace

RESULT CDeviceObject::ApplyCountrySetting() {
    if (!registry) return RES_NOT_INITIALIZED;
    CHAR text[COUNTRY_TEXT_SIZE] = {};
    RESULT result = registry->ReadStringAbsolute(COUNTRY_TEXT_SIZE - 1, text, kInternationalKey,
                                                 "iCountry", 0);
    if (result != RES_OK || text[0] == 0) return RES_NOT_INITIALIZED;
    // The country code is the number in the first three characters; a value
    // that does not start with a digit is no country and writes nothing.
    ULONG country = 0;
    ULONG digits = 0;
    while (digits < COUNTRY_DIGITS && text[digits] >= '0' && text[digits] <= '9')
        country = country * 10 + (ULONG)(text[digits++] - '0');
    if (digits == 0) return RES_NOT_INITIALIZED;
    registry->WriteDword("Country", country, "Parameters");
    return RES_OK;
}

// The Media Center receiver service is expected to run as "LocalSystem". The
// driver only looks at the account: rewriting another service's logon
// account would raise that service's rights from a device driver, so the
// value is left as it is whatever it says.
void CDeviceObject::FixReceiverServiceAccount() {
    if (!mediaCenter || !registry) return;
    CHAR account[SERVICE_ACCOUNT_SIZE] = {};
    registry->ReadStringAbsolute(SERVICE_ACCOUNT_SIZE - 1, account, kReceiverServiceKey,
                                 "ObjectName", 0);
}
