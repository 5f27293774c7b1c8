// Test and tool hooks of the registry: seeding, dumping, resetting, and the
// binding of device objects to their registry keys.
//
// Text format (UTF-8), one item per line, ';' starts a comment line:
//
//     [\Registry\Machine\System\CurrentControlSet\Services\OCQelHCap\Parameters]
//     "PowerSaveMode"=dword:00000001
//     "Prefix"="Kalvo TV"                 ; \\ and \" escape inside quotes
//     "BSL_Configuration"=hex:53,54,41,52,54
//     "Big"=qword:0000000100000000
//     "Path"=expand_sz:"%SystemRoot%\\x"
//     "List"=multi_sz:"one","two"
//     "Odd"=hex(5):00,00,00,01            ; any type, raw data bytes
//     @="the default (unnamed) value"
//
// A key line creates the key and every key above it. Long hex lists continue
// on the next line after a trailing backslash. Loading is all or nothing: on
// an error the tree is left as it was and the message names the line.
#pragma once

#include <string>

namespace ocq::platform {

// Empties the tree back to the standard skeleton (the keys Services and
// Control of Machine\System\CurrentControlSet, Machine\Software,
// Machine\Hardware\DeviceMap and User\.Default) and forgets device bindings. Open key handles see
// STATUS_KEY_DELETED afterwards.
void RegistryReset();
// Adds the contents of the text to the tree. False with a message
// ("line 7: ...") on bad input.
bool RegistryLoadText(const std::string& text, std::string* error);
bool RegistryLoadFile(const std::string& hostPath, std::string* error);
// The tree (or the subtree at an absolute key path) in the same format.
std::string RegistryDumpText(const std::u16string& keyPath = u"\\Registry");

// Binds a device object to its hardware key (PLUGPLAY_REGKEY_DEVICE) and its
// software key (PLUGPLAY_REGKEY_DRIVER), absolute paths. Called by the Plug
// and Play manager; an empty path leaves that key unbound.
void RegistryBindDevice(const void* deviceObject, const std::u16string& deviceKeyPath,
                        const std::u16string& driverKeyPath);
void RegistryUnbindDevice(const void* deviceObject);

} // namespace ocq::platform
