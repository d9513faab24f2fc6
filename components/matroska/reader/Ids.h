/*
 * Gives the parsers the numbers by which they tell elements apart: a WalkChildren callback
 * switches on a child's ID value, so a constant here decides which field a payload ends up in. The
 * values are the ID bytes taken big-endian with the length marker left in, so an ID read from a
 * stream has to keep its marker before it is compared. Being constexpr, they can serve as case
 * labels, where two equal values in one switch would not compile. Several names are also names of
 * record members, so the parsers need the Id:: prefix to reach the constant.
 */
#pragma once

// Element IDs of EBML (RFC 8794) and Matroska (RFC 9559), marker bits kept, one definition each.

#include <cstdint>

namespace MatroskaReader::Id {

// EBML header
inline constexpr std::uint32_t EBML = 0x1A45DFA3;
// The zero bits before the first set bit give the length of an ID: 0x42 is 0100 0010, one zero, so
// this ID takes two bytes, while 0x1A in EBML is 0001 1010, three zeros, so four bytes.
inline constexpr std::uint32_t EBMLVersion = 0x4286;
inline constexpr std::uint32_t EBMLReadVersion = 0x42F7;
inline constexpr std::uint32_t EBMLMaxIDLength = 0x42F2;
inline constexpr std::uint32_t EBMLMaxSizeLength = 0x42F3;
// Its text, for "matroska" together with the DocTypeReadVersion value, settles whether
// CMatroskaFile::Parse goes on or refuses the file.
inline constexpr std::uint32_t DocType = 0x4282;
inline constexpr std::uint32_t DocTypeVersion = 0x4287;
inline constexpr std::uint32_t DocTypeReadVersion = 0x4285;
// Void and CRC32 can turn up at many levels of the tree, so a parser has to tolerate them among
// its children; the switches in MatroskaFile.cpp let them fall to default.
inline constexpr std::uint32_t Void = 0xEC;
inline constexpr std::uint32_t CRC32 = 0xBF;

// Top level
inline constexpr std::uint32_t Segment = 0x18538067;
// A Segment may hold more than one, linked by Seek entries that name a further SeekHead;
// CSegment::Parse follows such links.
inline constexpr std::uint32_t SeekHead = 0x114D9B74;
inline constexpr std::uint32_t Info = 0x1549A966;
inline constexpr std::uint32_t Tracks = 0x1654AE6B;
// Cues may stand behind the Clusters, so CSegment::Parse searches for them again when its first
// pass ends without any.
inline constexpr std::uint32_t Cues = 0x1C53BB6B;
inline constexpr std::uint32_t Attachments = 0x1941A469;
inline constexpr std::uint32_t Chapters = 0x1043A770;
inline constexpr std::uint32_t Tags = 0x1254C367;
// Meeting this ID ends the first pass over a Segment, as the media data begins here.
inline constexpr std::uint32_t Cluster = 0x1F43B675;

// SeekHead
inline constexpr std::uint32_t Seek = 0x4DBB;
// The payload is itself an element ID with its marker, so it compares directly with these
// constants: the bytes 1C 53 BB 6B name Cues.
inline constexpr std::uint32_t SeekID = 0x53AB;
// Counted from the first data byte of the Segment, not from the start of the file, so the
// Segment's DataPosition must be added before seeking.
inline constexpr std::uint32_t SeekPosition = 0x53AC;

// Info
inline constexpr std::uint32_t SegmentUID = 0x73A4;
inline constexpr std::uint32_t SegmentFilename = 0x7384;
inline constexpr std::uint32_t PrevUID = 0x3CB923;
inline constexpr std::uint32_t PrevFilename = 0x3C83AB;
inline constexpr std::uint32_t NextUID = 0x3EB923;
inline constexpr std::uint32_t NextFilename = 0x3E83BB;
// Nanoseconds per timestamp tick: with 1000000, a Cluster Timestamp of 40 stands for 40 ms.
inline constexpr std::uint32_t TimestampScale = 0x2AD7B1;
// A float counted in TimestampScale ticks, so it has to be scaled before it can be used as a time.
inline constexpr std::uint32_t Duration = 0x4489;
inline constexpr std::uint32_t DateUTC = 0x4461;
inline constexpr std::uint32_t Title = 0x7BA9;
inline constexpr std::uint32_t MuxingApp = 0x4D80;
inline constexpr std::uint32_t WritingApp = 0x5741;

// Cluster and blocks
inline constexpr std::uint32_t Timestamp = 0xE7;
// A SimpleBlock stands directly in a Cluster, whereas a Block is wrapped in a BlockGroup that can
// add a duration and references.
inline constexpr std::uint32_t SimpleBlock = 0xA3;
inline constexpr std::uint32_t BlockGroup = 0xA0;
inline constexpr std::uint32_t Block = 0xA1;
inline constexpr std::uint32_t BlockDuration = 0x9B;
inline constexpr std::uint32_t ReferencePriority = 0xFA;
inline constexpr std::uint32_t ReferenceBlock = 0xFB;
inline constexpr std::uint32_t ReferenceVirtual = 0xFD;
inline constexpr std::uint32_t CodecState = 0xA4;
inline constexpr std::uint32_t BlockAdditions = 0x75A1;
inline constexpr std::uint32_t BlockMore = 0xA6;
inline constexpr std::uint32_t BlockAddID = 0xEE;
inline constexpr std::uint32_t BlockAdditional = 0xA5;

// Tracks
inline constexpr std::uint32_t TrackEntry = 0xAE;
// Blocks and cues name their track by this number, not by TrackUID. GetPrimaryTrackNumber treats 0
// as missing.
inline constexpr std::uint32_t TrackNumber = 0xD7;
// Differs from ChapterUID (0x73C4) in the last bit alone, so a slip of one digit would still
// compile and match a different element.
inline constexpr std::uint32_t TrackUID = 0x73C5;
// GetPrimaryTrackNumber looks for the values 1, video, and 2, audio.
inline constexpr std::uint32_t TrackType = 0x83;
inline constexpr std::uint32_t FlagEnabled = 0xB9;
inline constexpr std::uint32_t FlagDefault = 0x88;
inline constexpr std::uint32_t FlagForced = 0x55AA;
inline constexpr std::uint32_t FlagLacing = 0x9C;
inline constexpr std::uint32_t MinCache = 0x6DE7;
inline constexpr std::uint32_t MaxCache = 0x6DF8;
inline constexpr std::uint32_t DefaultDuration = 0x23E383;
inline constexpr std::uint32_t TrackTimestampScale = 0x23314F;
inline constexpr std::uint32_t Name = 0x536E;
inline constexpr std::uint32_t Language = 0x22B59C;
inline constexpr std::uint32_t CodecID = 0x86;
inline constexpr std::uint32_t CodecPrivate = 0x63A2;
inline constexpr std::uint32_t CodecName = 0x258688;
inline constexpr std::uint32_t CodecSettings = 0x3A9697;
inline constexpr std::uint32_t CodecInfoURL = 0x3B4040;
inline constexpr std::uint32_t CodecDownloadURL = 0x26B240;
inline constexpr std::uint32_t CodecDecodeAll = 0xAA;
inline constexpr std::uint32_t TrackOverlay = 0x6FAB;
// Video and Audio are containers: the settings in their groups below are children of these
// elements, not of TrackEntry itself.
inline constexpr std::uint32_t Video = 0xE0;
inline constexpr std::uint32_t Audio = 0xE1;
inline constexpr std::uint32_t ContentEncodings = 0x6D80;
inline constexpr std::uint32_t ContentEncoding = 0x6240;

// Video
inline constexpr std::uint32_t FlagInterlaced = 0x9A;
inline constexpr std::uint32_t StereoMode = 0x53B8;
inline constexpr std::uint32_t PixelWidth = 0xB0;
inline constexpr std::uint32_t PixelHeight = 0xBA;
inline constexpr std::uint32_t PixelCropBottom = 0x54AA;
inline constexpr std::uint32_t PixelCropTop = 0x54BB;
inline constexpr std::uint32_t PixelCropLeft = 0x54CC;
inline constexpr std::uint32_t PixelCropRight = 0x54DD;
inline constexpr std::uint32_t DisplayWidth = 0x54B0;
inline constexpr std::uint32_t DisplayHeight = 0x54BA;
inline constexpr std::uint32_t DisplayUnit = 0x54B2;
inline constexpr std::uint32_t AspectRatioType = 0x54B3;
inline constexpr std::uint32_t ColourSpace = 0x2EB524;
inline constexpr std::uint32_t GammaValue = 0x2FB523;
inline constexpr std::uint32_t FrameRate = 0x2383E3;

// Audio
inline constexpr std::uint32_t SamplingFrequency = 0xB5;
inline constexpr std::uint32_t OutputSamplingFrequency = 0x78B5;
inline constexpr std::uint32_t Channels = 0x9F;
inline constexpr std::uint32_t ChannelPositions = 0x7D7B;
inline constexpr std::uint32_t BitDepth = 0x6264;

// Content encodings
inline constexpr std::uint32_t ContentEncodingOrder = 0x5031;
inline constexpr std::uint32_t ContentEncodingScope = 0x5032;
inline constexpr std::uint32_t ContentEncodingType = 0x5033;
inline constexpr std::uint32_t ContentCompression = 0x5034;
inline constexpr std::uint32_t ContentCompAlgo = 0x4254;
inline constexpr std::uint32_t ContentCompSettings = 0x4255;
inline constexpr std::uint32_t ContentEncryption = 0x5035;
inline constexpr std::uint32_t ContentEncAlgo = 0x47E1;
inline constexpr std::uint32_t ContentEncKeyID = 0x47E2;
inline constexpr std::uint32_t ContentSignature = 0x47E3;
inline constexpr std::uint32_t ContentSigKeyID = 0x47E4;
inline constexpr std::uint32_t ContentSigAlgo = 0x47E5;
inline constexpr std::uint32_t ContentSigHashAlgo = 0x47E6;

// Cues
inline constexpr std::uint32_t CuePoint = 0xBB;
inline constexpr std::uint32_t CueTime = 0xB3;
inline constexpr std::uint32_t CueTrackPositions = 0xB7;
inline constexpr std::uint32_t CueTrack = 0xF7;
// Relative to the Segment's data start, like SeekPosition.
inline constexpr std::uint32_t CueClusterPosition = 0xF1;
inline constexpr std::uint32_t CueCodecState = 0xEA;
inline constexpr std::uint32_t CueReference = 0xDB;
inline constexpr std::uint32_t CueRefTime = 0x96;
inline constexpr std::uint32_t CueRefCluster = 0x97;
inline constexpr std::uint32_t CueRefNumber = 0x535F;
inline constexpr std::uint32_t CueRefCodecState = 0xEB;

// Attachments
inline constexpr std::uint32_t AttachedFile = 0x61A7;
inline constexpr std::uint32_t FileDescription = 0x467E;
inline constexpr std::uint32_t FileName = 0x466E;
inline constexpr std::uint32_t FileMimeType = 0x4660;
inline constexpr std::uint32_t FileData = 0x465C;
inline constexpr std::uint32_t FileUID = 0x46AE;

// Chapters
inline constexpr std::uint32_t EditionEntry = 0x45B9;
// Can contain further ChapterAtoms, which is why its parser recurses and carries a depth.
inline constexpr std::uint32_t ChapterAtom = 0xB6;
inline constexpr std::uint32_t ChapterUID = 0x73C4;
// Chapter times are in nanoseconds whatever the TimestampScale, unlike CueTime, which counts
// ticks.
inline constexpr std::uint32_t ChapterTimeStart = 0x91;
inline constexpr std::uint32_t ChapterTimeEnd = 0x92;
inline constexpr std::uint32_t ChapterFlagHidden = 0x98;
inline constexpr std::uint32_t ChapterFlagEnabled = 0x4598;
// Just the marker bit is set here; with the marker stripped the value would be 0.
inline constexpr std::uint32_t ChapterDisplay = 0x80;
inline constexpr std::uint32_t ChapString = 0x85;
inline constexpr std::uint32_t ChapLanguage = 0x437C;
inline constexpr std::uint32_t ChapCountry = 0x437E;

}  // namespace MatroskaReader::Id
