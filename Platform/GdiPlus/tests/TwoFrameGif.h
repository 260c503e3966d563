// Test helper: GIF bytes of an animated image, for the tests that load one.
#pragma once

#include <iterator>
#include <vector>

namespace Platform::Testing {

// A 2 x 2 GIF of two frames, all black then all white, with the delays.
inline std::vector<unsigned char> TwoFrameGif(int delay1, int delay2) {
  std::vector<unsigned char> g = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0x80, 0, 0, 0, 0, 0, 255, 255, 255};
  auto frame = [&](int delay, unsigned char index) {
    const unsigned char gce[] = {0x21, 0xF9, 4, 0, static_cast<unsigned char>(delay), 0, 0, 0};
    g.insert(g.end(), std::begin(gce), std::end(gce));
    const unsigned char descriptor[] = {0x2C, 0, 0, 0, 0, 2, 0, 2, 0, 0};
    g.insert(g.end(), std::begin(descriptor), std::end(descriptor));
    // Code size 2; clear codes keep every code 3 bits wide.
    const int codes[] = {4, index, index, 4, index, index, 5};
    std::vector<unsigned char> packed;
    unsigned bits = 0, count = 0;
    for (int c : codes) {
      bits |= static_cast<unsigned>(c) << count;
      count += 3;
      while (count >= 8) {
        packed.push_back(static_cast<unsigned char>(bits & 255));
        bits >>= 8;
        count -= 8;
      }
    }
    if (count) packed.push_back(static_cast<unsigned char>(bits));
    g.push_back(2);
    g.push_back(static_cast<unsigned char>(packed.size()));
    g.insert(g.end(), packed.begin(), packed.end());
    g.push_back(0);
  };
  frame(delay1, 0);
  frame(delay2, 1);
  g.push_back(0x3B);
  return g;
}

}  // namespace Platform::Testing
