#pragma once

namespace velmor::files::metadata
{
// Property ids of the metadata that decoders report, encoders write and the clip keeps.
inline constexpr int title = 4096;
inline constexpr int artist = 4097;
inline constexpr int album = 4098;
inline constexpr int date = 4099;
inline constexpr int genre = 4100;
inline constexpr int copyright = 4101;
inline constexpr int comment = 4102;
inline constexpr int isrc = 4103;
inline constexpr int trackNumber = 4104;
/** Last of the further text ids that the clip keeps. */
inline constexpr int lastText = 4108;
/** The stored sample format (audio::NumberFormat); a setting of the PCM encoders. */
inline constexpr int numberFormat = 4109;
inline constexpr int meterDenominator = 4110;
inline constexpr int meterNumerator = 4111;
inline constexpr int tempo = 4112;
inline constexpr int midiUnityNote = 4113;
/** In cents. */
inline constexpr int pitchFraction = 4114;
inline constexpr int numberOfBeats = 4115;
inline constexpr int acidFlags = 4116;
/** A picture of picture type t (0 to 21) is kept under firstPicture + t. */
inline constexpr int firstPicture = 4117;
inline constexpr int lastPicture = 4138;
/** WAV chunks that no decoder interprets (UnknownDataChunks). */
inline constexpr int unknownChunks = 4139;
} // namespace velmor::files::metadata
