#include "files/ogg/VorbisChannelOrder.h"

#include "core/localization/Translator.h"

namespace velmor::files
{
const int* vorbisToProgramChannels(int channels)
{
    // Stream orders: L C R | FL FR RL RR | FL C FR RL RR | FL C FR RL RR LFE |
    // FL C FR SL SR RC LFE | FL C FR SL SR RL RR LFE.
    static const int three[] = {0, 2, 1};
    static const int five[] = {0, 2, 1, 3, 4};
    static const int six[] = {0, 2, 1, 4, 5, 3};
    static const int seven[] = {0, 2, 1, 5, 6, 4, 3};
    static const int eight[] = {0, 2, 1, 6, 7, 4, 5, 3};
    switch (channels)
    {
    case 3:
        return three;
    case 5:
        return five;
    case 6:
        return six;
    case 7:
        return seven;
    case 8:
        return eight;
    default:
        return nullptr;
    }
}

audio::AudioFormat vorbisStreamFormat(int channels, double rate)
{
    using S = audio::SpeakerId;
    audio::AudioFormat format;
    if (channels == 7)
        format.setSpeakers(
            {S::left, S::right, S::center, S::lowFrequencyEffects, S::surround, S::sideLeft, S::sideRight});
    else
        format.createDefaultChannelMapping(channels);
    format.setSampleRate(rate);
    return format;
}

std::string chainedFormatError()
{
    return localization::translate("The file is a chain of streams whose later parts change the sample rate or the "
                                   "number of channels. Such a file cannot be read as one recording.");
}

std::string convertedChannelsWarning()
{
    return localization::translate("Parts of the file have another number of channels; they were converted to the "
                                   "channels of its start.");
}
} // namespace velmor::files
