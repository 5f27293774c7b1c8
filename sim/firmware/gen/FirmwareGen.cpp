// Writes the firmware builder's default images as the driver's constant
// tables: one C++ source with a UCHAR array per image, named after the
// image, whose size the driver's declaration (FirmwareImageData.h) pins.
//   ocq_firmware_gen <output .cpp>
#include <cstdio>
#include <fstream>
#include <iostream>

#include "sim/firmware/FirmwareBuilder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: ocq_firmware_gen <output .cpp>\n";
        return 2;
    }
    std::ofstream out(argv[1], std::ios::trunc);
    out << "// Generated at build time by ocq_firmware_gen from the firmware builder\n"
           "// (sim/firmware): synthetic images. Do not edit.\n"
           "#include \"driver/demods/FirmwareImageData.h\"\n";
    for (const auto& image : ocq::sim::firmware::DriverImages()) {
        out << "\nconst UCHAR " << image.name << "[" << image.bytes.size() << "] = {";
        for (size_t i = 0; i < image.bytes.size(); ++i) {
            char text[8];
            std::snprintf(text, sizeof(text), "0x%02x,", image.bytes[i]);
            out << (i % 16 == 0 ? "\n    " : " ") << text;
        }
        out << "\n};\n";
    }
    out.close();
    if (!out) {
        std::cerr << "ocq_firmware_gen: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
