// Feeds arbitrary bytes to a settings manager's setState, as the A/B slot and the settings undo
// do with states they kept: the processor's state, its custom data and the preset name. Whatever
// it takes must come back out of getState and read back to the same state.
#include "core/streams/MemoryStream.h"
#include "tests/fuzz/SettingsFuzzProcessor.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > (1u << 16))
        return 0;
    const velmor::UUID id{0x5E771266, 0x00F1, 0x4a2b, {1, 2, 3, 4, 5, 6, 7, 9}}; // the seeds name it
    zelvane::fuzz::SettingsFuzzProcessor processor(id);
    auto input = std::make_shared<velmor::files::MemoryStream>();
    if (size > 0)
        input->write(data, static_cast<int>(size));
    input->setPosition(0);
    processor.setState(input);
    processor.getCurrentPresetName().toStdString();

    // What it holds now is a state of its own: it reads back whole, and stays as it is.
    const std::string settled = processor.state();
    zelvane::fuzz::SettingsFuzzProcessor again(id);
    again.setState(processor.stateStream());
    if (again.state() != settled || again.getCurrentPresetName() != processor.getCurrentPresetName())
        std::abort();
    return 0;
}
