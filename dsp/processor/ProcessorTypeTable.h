#pragma once

#include "core/ubf/UUID.h"

#include <array>
#include <cstddef>

namespace velmor::audio
{
/** The sub-menu of the chain editor's add menu that offers a type; none for a type offered only
    by loading it or by the wizard. */
enum class MenuGroup
{
    none,
    tools,
    volume,
    effects
};

/** A type's entry in the add menu. Entries of one group are listed by order within a section;
    a separator divides the sections. A module's own name says nothing to a newcomer, so the text
    may say what it does in brackets, and the tooltip tells more. */
struct MenuPlace
{
    MenuGroup group = MenuGroup::none;
    int section = 0;
    int order = 0;
    const char* text = nullptr;
    const char* tooltip = nullptr;
};

enum ProcessorTypeFlags : unsigned
{
    /** A model-based remover whose control runs from full removal down. */
    invertedControl = 1u << 0
};

/** One processor type the program knows. The class name is the key its header looks its
    identifier up by; the identifier is what stored chains and presets name it by, never to change. */
struct ProcessorType
{
    const char* className;
    const char* englishName;
    UUID type;
    MenuPlace menu = {};
    /** The model file of a remover that is its model and nothing more; null for any other. */
    const char* modelFile = nullptr;
    unsigned flags = 0;
};

inline constexpr std::size_t numProcessorTypes = 44;

/** Every type the program knows, one row each; the one place a type's identity is written.
    Adding a type is a row here, its own files and its line in the processor factory. A row's
    position is free: menu ids follow identifier order, never this one. */
inline constexpr std::array<ProcessorType, numProcessorTypes> processorTypeTable{{
    {"TimeStretchProcessor", "Time Stretch",
     UUID{0x60E4A2DE, 0x8906, 0x47B3, {0xB8, 0xD6, 0x04, 0x7D, 0x60, 0x43, 0xB9, 0xDD}}},
    {"ConvolveProcessor",
     "Convolve",
     UUID{0x0922739A, 0x7B01, 0x4447, {0x92, 0xE4, 0x6B, 0x77, 0x06, 0x6E, 0x79, 0xB7}},
     {MenuGroup::effects, 0, 1, "Convolve",
      "Convolve: gives the audio the sound of a recorded room or device (an impulse response)."}},
    {"LimitProcessor",
     "Limit",
     UUID{0x328E1182, 0xBA46, 0x447D, {0x8E, 0xBE, 0x2C, 0x5F, 0x20, 0x9A, 0xAE, 0xE6}},
     {MenuGroup::tools, 0, 1, "Limit", "Limit: keeps the peaks below a ceiling without audible distortion."}},
    {"DynamicsProcessor",
     "Dynamics",
     UUID{0xA1E5BAFE, 0xB0EE, 0x4AC0, {0x94, 0x05, 0x09, 0xBF, 0xFF, 0x86, 0xAB, 0x90}},
     {MenuGroup::tools, 0, 0, "Dynamics",
      "Dynamics: compresses or expands the differences between loud and quiet passages."}},
    {"MultibandDynamicsProcessor", "Multiband Dynamics",
     UUID{0x6501CE9B, 0x0E7E, 0x49C4, {0x86, 0x7A, 0xBE, 0x2C, 0x5A, 0xC3, 0x2E, 0x37}}},
    {"HarmonizeProcessor", "Harmonize",
     UUID{0xBE2597D0, 0x3B33, 0x425A, {0x8C, 0x8B, 0x97, 0x01, 0x11, 0x91, 0x97, 0xBE}}},
    {"EchoProcessor",
     "Echo",
     UUID{0x5D628F9F, 0xF20B, 0x4764, {0xAA, 0xAD, 0xE7, 0x91, 0xBD, 0x74, 0x23, 0xD6}},
     {MenuGroup::effects, 0, 2, "Echo", "Echo: adds delayed repeats."}},
    {"ModulateProcessor", "Modulate",
     UUID{0xAB385C2D, 0x42A3, 0x430C, {0x8B, 0x31, 0x0C, 0x95, 0x3C, 0x12, 0xF4, 0x18}}},
    {"ChannelMixerProcessor",
     "Channel Mixer",
     UUID{0xDC7A3AC0, 0xC897, 0x4907, {0x95, 0x68, 0x13, 0x2C, 0x83, 0x7C, 0x3C, 0xD8}},
     {MenuGroup::volume, 0, 1, "Channel Mixer", "Channel Mixer: mixes, swaps or mutes the channels."}},
    {"VolumeProcessor",
     "Volume",
     UUID{0x3F655837, 0x8858, 0x43C3, {0xA4, 0x65, 0xC1, 0x21, 0x8B, 0x88, 0x6B, 0x5D}},
     {MenuGroup::volume, 0, 0, "Volume", "Volume: makes the audio louder or quieter."}},
    {"VolumeCurveProcessor", "Volume Curve",
     UUID{0xDDE708A9, 0x9570, 0x4D22, {0x87, 0xA0, 0xC6, 0x41, 0x1B, 0x90, 0x40, 0x32}}},
    {"FadeProcessor", "Fade", UUID{0x68852215, 0x191B, 0x4DAD, {0xB1, 0xF2, 0x88, 0x9F, 0x56, 0x03, 0x94, 0x01}}},
    {"NormalizeProcessor", "Normalize",
     UUID{0x1F82D634, 0x49FF, 0x4FBF, {0x9B, 0xA1, 0xD5, 0xDA, 0xBA, 0x4F, 0x4E, 0x99}}},
    {"SignalGeneratorProcessor", "Signal Generator",
     UUID{0x673B9F98, 0xC796, 0x4425, {0x86, 0xB7, 0x96, 0x9C, 0xC1, 0x1D, 0x08, 0x21}}},
    {"DitherProcessor",
     "Dither",
     UUID{0xDFD9F56B, 0x2195, 0x4476, {0x90, 0x01, 0x83, 0x2C, 0xFD, 0x7B, 0xD2, 0xF8}},
     {MenuGroup::tools, 0, 2, "Dither",
      "Dither: adds faint noise so that a lower bit depth does not distort quiet passages."}},
    {"TransposeProcessor", "Transpose",
     UUID{0xA624C278, 0xEA4C, 0x469E, {0xB1, 0x92, 0x91, 0x02, 0x82, 0xD2, 0xCC, 0xED}}},
    {"RemoveOffset", "Remove DC Offset",
     UUID{0x4458BFC4, 0x8A6D, 0x4298, {0xA6, 0x9D, 0xEE, 0x40, 0xEB, 0x35, 0xDC, 0xAA}}},
    {"PhonoFilterProcessor",
     "Phono Filter",
     UUID{0xBAFA8637, 0x3E8E, 0x4C79, {0xA5, 0xA6, 0x2D, 0xC3, 0xD2, 0xD9, 0xEE, 0xE8}},
     {MenuGroup::tools, 1, 0, "Phono Filter", "Phono Filter: applies or undoes the equalization curve of a record."}},
    {"DurivoruProcessor", "Durivoru",
     UUID{0x8ABE7F99, 0x1772, 0x45C5, {0xA6, 0x26, 0x4E, 0x90, 0xF2, 0x7C, 0x6A, 0xC2}}},
    {"ViZivodProcessor", "ViZivod 2",
     UUID{0xA5E90E59, 0xA02F, 0x493B, {0x95, 0x28, 0xCD, 0xD1, 0x52, 0x2C, 0xCE, 0x22}}},
    {"DuRureProcessor", "DuRure 2", UUID{0xB51ABC6B, 0x8E03, 0x4421, {0xB9, 0x35, 0x6B, 0x4E, 0x7C, 0xA1, 0xA2, 0xC5}}},
    {"VuZidProcessor", "VuZid 2", UUID{0x16B74E81, 0x71D1, 0x498D, {0xA0, 0x7C, 0xE4, 0x2C, 0x8D, 0xE0, 0x57, 0x02}}},
    {"ChorvaneProcessor",
     "Chorvane",
     UUID{0x4E700D22, 0x2228, 0x41EB, {0xAA, 0xD0, 0x16, 0x88, 0x6A, 0xF6, 0x02, 0x5C}},
     {MenuGroup::effects, 0, 3, "Chorvane (chorus)",
      "Chorvane: a chorus that thickens the sound with slightly detuned copies."}},
    {"EqualizeProcessor", "Rerorove 2",
     UUID{0x608FC51B, 0x3A3C, 0x4AEF, {0xB4, 0xA3, 0x35, 0x1E, 0xA9, 0xC3, 0x68, 0xEE}}},
    {"RoomcastProcessor", "Roomcast 2",
     UUID{0xF7B6DC38, 0x01F9, 0x4CF9, {0x90, 0xD4, 0x3E, 0x47, 0xB3, 0x91, 0x3E, 0x80}}},
    {"DuVirurProcessor", "DuVirur 2",
     UUID{0x8B8D5D1C, 0x1A5F, 0x4F4B, {0xBB, 0x16, 0xE5, 0x97, 0xFB, 0x89, 0x01, 0xFD}}},
    {"EqualizeLightProcessor",
     "Rerorove Light",
     UUID{0xCCE74AF8, 0x71DA, 0x41CA, {0x80, 0x08, 0xCD, 0x3E, 0xF9, 0x06, 0x51, 0x0D}},
     {MenuGroup::tools, 1, 1, "Rerorove (equalizer)",
      "Rerorove: an equalizer that raises or lowers bands of frequencies."}},
    {"ReverbProcessor",
     "Reverb",
     UUID{0xC296CE0F, 0xE228, 0x4A79, {0x8D, 0x5A, 0x3A, 0xD5, 0x52, 0xD7, 0xD9, 0x9B}},
     {MenuGroup::effects, 0, 0, "Reverb", "Reverb: adds the reverberation of a room."}},
    {"DuVirurLightProcessor", "DuVirur Light",
     UUID{0xE520F0F9, 0x7495, 0x46CA, {0xBE, 0x92, 0x87, 0x38, 0xCB, 0xBE, 0xE0, 0x30}}},
    {"TonemendProcessor", "Tonemend",
     UUID{0xB7087762, 0xC227, 0x43CD, {0xB6, 0x3F, 0x94, 0xAE, 0xB8, 0x94, 0xA8, 0x5A}}},
    {"DeRoomcastProcessor", "DeRoomcast 3",
     UUID{0xC5DBFFBC, 0xB8EF, 0x47D3, {0x96, 0xC3, 0x4B, 0x26, 0xB6, 0x5D, 0x98, 0x95}}},
    {"ReferenceCancellerProcessor", "Reference Canceller",
     UUID{0x286C2565, 0x051D, 0x4F7E, {0x8B, 0x0D, 0x7D, 0xAB, 0xA1, 0xD7, 0x96, 0xCB}}},
    {"RemixProcessor", "Remix", UUID{0x1F509287, 0x6259, 0x4389, {0xAE, 0xA4, 0x0E, 0x4F, 0xF2, 0xF3, 0xF2, 0x16}}},
    {"ExtractProcessor", "Extract:Dialogue",
     UUID{0x5AD6A4A2, 0xD127, 0x4E82, {0xAD, 0x17, 0x8B, 0x6D, 0xC2, 0xAB, 0xE3, 0xC6}}},
    {"ZiVuvuProcessor",
     "ZiVuvu:Dialogue",
     UUID{0x0D1F25D4, 0x3413, 0x4875, {0xBA, 0x63, 0x76, 0xD9, 0x59, 0x19, 0x35, 0x69}},
     {},
     "ZiVuvu.rna",
     invertedControl},
    {"VuZududiProcessor",
     "VuZududi:Dialogue",
     UUID{0x09773D94, 0xE25A, 0x40D9, {0xBD, 0x99, 0xE0, 0x71, 0xB0, 0xDD, 0x95, 0x3A}},
     {},
     "VuZududi.rna",
     invertedControl},
    {"ZaRazaProcessor",
     "ZaRaza:Dialogue",
     UUID{0x1902297C, 0x254F, 0x4512, {0xB9, 0x96, 0x98, 0xEE, 0x0B, 0xEF, 0xCA, 0x35}},
     {},
     "ZaRaza.rna",
     invertedControl},
    {"DoRerevazProcessor",
     "DoRerevaz:Dialogue",
     UUID{0xA21F9F14, 0x4866, 0x4D5A, {0x93, 0xD3, 0xAC, 0x07, 0x78, 0xC0, 0x8F, 0xFC}},
     {},
     "DoRerevaz.rna",
     invertedControl},
    {"ViZivodDialogueProcessor", "ViZivod:Dialogue",
     UUID{0x7FB8776A, 0x102C, 0x428D, {0xA5, 0x23, 0xF1, 0xC2, 0x23, 0x04, 0xE9, 0xAF}}},
    {"RiDodaProcessor",
     "RiDoda",
     UUID{0x676F3369, 0xA9DC, 0x406A, {0xB0, 0x60, 0xC4, 0xC9, 0x03, 0xE8, 0x82, 0xA5}},
     {},
     "RiDoda.rna",
     0},
    {"RotatePhaseProcessor",
     "Rotate Phase",
     UUID{0xA39085D7, 0xC693, 0x4AA1, {0xB6, 0xE9, 0x85, 0xB3, 0xE5, 0x58, 0xF6, 0x58}},
     {MenuGroup::tools, 2, 0, "Rotate Phase",
      "Rotate Phase: shifts the phase of all frequencies, which can make a lopsided waveform even."}},
    {"InvertProcessor",
     "Invert",
     UUID{0x9D5693C2, 0x1E68, 0x496C, {0xA9, 0x25, 0x62, 0x66, 0xE2, 0x3A, 0x34, 0x29}},
     {MenuGroup::tools, 2, 1, "Invert Phase", "Invert Phase: turns the waveform upside down."}},
    {"CompositeAudioProcessor", "Processor Chain",
     UUID{0x15640E1D, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9}}},
    {"JuceProcessorWrapper", "Unavailable Plug-in",
     UUID{0x7FFF0CC9, 0x8FF7, 0x4C10, {0x95, 0xF9, 0x04, 0x79, 0x57, 0x94, 0x46, 0x64}}},
}};

namespace detail
{
constexpr bool sameName(const char* a, const char* b)
{
    for (; *a != '\0' && *a == *b; ++a, ++b)
    {
    }
    return *a == *b;
}
} // namespace detail

/** The row of the class named; a name with no row stops the compilation where it is used. */
constexpr const ProcessorType& processorTypeRow(const char* className)
{
    for (const auto& row : processorTypeTable)
        if (detail::sameName(row.className, className))
            return row;
    throw "no processor type row for this class name";
}

/** The row's position in the table, for classes that take their identity as a template argument. */
constexpr std::size_t processorTypeIndex(const char* className)
{
    return static_cast<std::size_t>(&processorTypeRow(className) - processorTypeTable.data());
}
} // namespace velmor::audio
