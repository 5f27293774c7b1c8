// A board image for the next card the Plug and Play stand-in starts, given
// as the card's own settings would give it: under the driver key's
// "DeviceParameters", "ForceRegistrySettings" = 1 and "BSL_Configuration" =
// the image's registry blob in .reg hex form. Load the text with
// frame_test::LoadRegistry before the card starts.
#pragma once

#include "platform/device/PnpManager.h"
#include "sim/board/BoardImageBuilder.h"

#include <cstdio>
#include <string>
#include <vector>

namespace ocq::test {

inline std::string BoardImageRegistryText(const sim::BoardImageBuilder& layout) {
    std::string key;
    for (char16_t c : platform::PnpNextDriverKeyPath()) key += static_cast<char>(c);
    std::string text = "[" + key + "\\DeviceParameters]\n\"ForceRegistrySettings\"=dword:00000001\n"
                       "\"BSL_Configuration\"=hex:";
    const std::vector<uint8_t> blob = layout.RegistryBlob();
    char byte[4];
    for (size_t i = 0; i < blob.size(); ++i) {
        std::snprintf(byte, sizeof byte, "%02x", blob[i]);
        text += (i ? "," : "") + std::string(byte);
    }
    return text + "\n";
}

} // namespace ocq::test
