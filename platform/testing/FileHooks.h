// Test and tool hooks of the file routines: where kernel paths live on the host.
#pragma once

#include <string>

namespace ocq::platform {

// "\SystemRoot\..." maps to this host folder. Empty (the default) refuses
// every \SystemRoot path.
void FileSetSystemRoot(const std::string& hostFolder);
std::string FileGetSystemRoot();
// Maps a drive ("C") of "\??\C:\..." and "\DosDevices\C:\..." to a host folder;
// an empty folder removes the mapping.
void FileMapDrive(char drive, const std::string& hostFolder);
// Forgets every mapping.
void FileResetMappings();
// Files opened and not yet closed.
size_t FileOpenCount();

} // namespace ocq::platform
