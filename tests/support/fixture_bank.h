// A small valid runtime bank folder for tests outside the bank folder: one
// instrument, one kit and one preset over two tiny WAV samples. It passes
// every check of the loader (the engine then refuses it, as this build's
// engine refuses every staged bank).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/shell/banks/bank_fixtures.h"

namespace fixturebank {

inline void writeFile(const std::string& folder, const std::string& relative, const bankfix::Bytes& bytes) {
  const std::filesystem::path file = std::filesystem::path(folder) / relative;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Writes the bank into `folder` (created when missing).
inline void writeValidBank(const std::string& folder) {
  const auto text = [](const std::string& s) { return bankfix::text(s); };
  writeFile(folder, "bank.json",
            text("{\"format\":\"tarvo-sound-pack/v1\",\"id\":\"fixture\",\"version\":\"1.0\",\"name\":\"Fixture Bank\","
                 "\"assetTable\":[{\"id\":\"kick\",\"path\":\"samples/kick.wav\"},"
                 "{\"id\":\"snare\",\"path\":\"samples/snare.wav\",\"codec\":\"wav\"}],"
                 "\"instruments\":[{\"id\":\"keys\",\"name\":\"Keys\",\"document\":\"instruments/keys.json\"}],"
                 "\"kits\":[{\"id\":\"drums\",\"name\":\"Drums\",\"document\":\"kits/drums.json\"}],"
                 "\"presets\":[{\"id\":\"p1\",\"document\":\"presets/p1.json\"}]}"));
  writeFile(folder, "samples/kick.wav", bankfix::monoWav16({16384, -16384, 0, 8192}));
  writeFile(folder, "samples/snare.wav", bankfix::wav(3, 1, 22050, 32, bankfix::float32({0.5f, 0.25f})));
  writeFile(folder, "instruments/keys.json",
            text("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"id\":\"low\",\"assetId\":\"snare\"},"
                 "{\"id\":\"high\",\"assetId\":\"kick\",\"lowKey\":61}]}"));
  writeFile(folder, "kits/drums.json",
            text("{\"format\":\"tarvo-sampler-instrument/v1\",\"zones\":[{\"id\":\"k\",\"assetId\":\"kick\"}]}"));
  writeFile(folder, "presets/p1.json", text("{\"params\":{\"echo.amount\":0.5,\"drive.amount\":0.25}}"));
}

}  // namespace fixturebank
