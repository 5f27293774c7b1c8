// A chip on a bridge's SPI bus, as far as the bus sees it: it is selected,
// exchanges bytes (one in on MOSI for one out on MISO) and is deselected.
// It records every transaction (the bytes it was sent between select and
// deselect) so a test can assert the exact sequence. What it answers comes
// from a responder given the bytes sent so far in the transaction (0xFF when
// none is set).
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ocq::sim {

class SpiSlave {
public:
    using Responder = std::function<uint8_t(const std::vector<uint8_t>& sentSoFar)>;

    explicit SpiSlave(std::string name = "spi-slave") : name_(std::move(name)) {}
    SpiSlave(const SpiSlave&) = delete;
    SpiSlave& operator=(const SpiSlave&) = delete;

    void SetResponder(Responder responder);

    // Bus side.
    void Select();
    void Deselect();
    uint8_t Exchange(uint8_t mosi);

    bool Selected() const;
    const std::string& Name() const { return name_; }
    // The finished transactions, in order (an open one is not included).
    std::vector<std::vector<uint8_t>> Transactions() const;
    // Bytes clocked while the chip was not selected (they reach nothing).
    size_t StrayBytes() const;
    void ClearLog();

private:
    std::string name_;
    mutable std::mutex mutex_;
    Responder responder_;
    bool selected_ = false;
    std::vector<uint8_t> current_;
    std::vector<std::vector<uint8_t>> done_;
    size_t stray_ = 0;
};

} // namespace ocq::sim
