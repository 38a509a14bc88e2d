#pragma once
// The X server's screen read back through a connection of the test's own (what xwd -root sees).

#include <cstdint>
#include <memory>
#include <vector>

class XScreen {
public:
    XScreen();
    ~XScreen();
    bool available() const;
    // The area's pixels as 0xRRGGBB, row by row; empty when it cannot be read.
    std::vector<std::uint32_t> grab(int x, int y, int width, int height) const;

private:
    struct Connection;
    std::unique_ptr<Connection> connection_;
};
