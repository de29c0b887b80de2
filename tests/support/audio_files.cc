/*
 * Builds silent MP3 and M4A files in memory as byte strings and writes each to disk in one go. The
 * MP4 boxes are put together from the inside out, since a box's size field is computed from its
 * finished payload. WriteTags opens a file that already exists, so one of the writers has to run
 * before it.
 */
#include "support/audio_files.h"

#include <cstdint>
#include <fstream>
#include <stdexcept>

#include <taglib/fileref.h>
#include <taglib/tag.h>

namespace LURNA::test {
namespace {

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

std::string Be16(uint16_t v) { return {static_cast<char>(v >> 8), static_cast<char>(v & 0xff)}; }
std::string Be32(uint32_t v) { return Be16(static_cast<uint16_t>(v >> 16)) + Be16(static_cast<uint16_t>(v & 0xffff)); }
std::string Zeros(size_t n) { return std::string(n, '\0'); }

std::string Box(const std::string& type, const std::string& payload) {
  // The size counts its own four bytes and the four of the type, so an empty payload gives 8; the
  // type must therefore be exactly four characters.
  return Be32(static_cast<uint32_t>(8 + payload.size())) + type + payload;
}
// Version 0, flags as given.
std::string FullBox(const std::string& type, uint32_t flags, const std::string& payload) {
  return Box(type, Be32(flags & 0xffffff) + payload);
}

std::string UnityMatrix() {
  // 16.16 fixed point writes 1.0 as 0x00010000, but the last column is 2.30, where 1.0 is
  // 0x40000000.
  return Be32(0x00010000) + Be32(0) + Be32(0) + Be32(0) + Be32(0x00010000) + Be32(0) + Be32(0) + Be32(0) +
         Be32(0x40000000);
}

// ES descriptor with a decoder configuration giving the average bitrate.
std::string Esds(uint32_t avgBitrate) {
  std::string decoder = std::string("\x40\x15", 2) + Zeros(3) + Be32(avgBitrate) + Be32(avgBitrate);
  // Descriptor lengths are written as one byte, which works only below 128: here 2 + 3 + 4 + 4 =
  // 13, and 2 + 1 + 15 + 3 = 21 for the outer one.
  std::string decoder_desc = std::string("\x04", 1) + static_cast<char>(decoder.size()) + decoder;
  std::string es = Be16(1) + std::string("\0", 1) + decoder_desc + std::string("\x06\x01\x02", 3);
  return FullBox("esds", 0, std::string("\x03", 1) + static_cast<char>(es.size()) + es);
}

}  // namespace

void WriteSilentMp3(const std::string& path, int frames) {
  // Sync, MPEG-1, Layer III, no CRC; 128 kb/s, 44.1 kHz, no padding; mono.
  // All-zero side information and main data decode as silence.
  const std::string header("\xff\xfb\x90\xc4", 4);
  // 144 * 128000 / 44100 is 417.96, cut to 417 bytes without padding; the header takes 4 of them.
  std::string frame = header + Zeros(417 - header.size());
  std::string bytes;
  for (int i = 0; i < frames; ++i) bytes += frame;
  WriteAll(path, bytes);
}

void WriteSilentM4a(const std::string& path, int seconds) {
  // Unsigned, because 44100 << 16 is 2890137600, more than a signed 32-bit int holds.
  const uint32_t rate = 44100;
  std::string mp4a = Zeros(6) + Be16(1) + Zeros(8) + Be16(2) + Be16(16) + Be16(0) + Be16(0) + Be32(rate << 16) +
                     Esds(127500);  // TagLib reads (127500 + 500) / 1000 + 0.5 as 128 kb/s
  // One sample description, but entry counts of 0 in the other tables, so the track has a format
  // and no samples.
  std::string stbl = Box("stbl", FullBox("stsd", 0, Be32(1) + Box("mp4a", mp4a)) + FullBox("stts", 0, Be32(0)) +
                                     FullBox("stsc", 0, Be32(0)) + FullBox("stsz", 0, Be32(0) + Be32(0)) +
                                     FullBox("stco", 0, Be32(0)));
  std::string dinf = Box("dinf", FullBox("dref", 0, Be32(1) + FullBox("url ", 1, "")));
  std::string minf = Box("minf", FullBox("smhd", 0, Be32(0)) + dinf + stbl);
  // Durations count in each header's own time scale: 3 seconds are 132300 here at 44100 per
  // second, and 3000 in tkhd and mvhd at 1000.
  std::string mdhd = FullBox("mdhd", 0, Be32(0) + Be32(0) + Be32(rate) + Be32(rate * seconds) + Be16(0x55c4) + Be16(0));
  std::string hdlr = FullBox("hdlr", 0, Be32(0) + "soun" + Zeros(12) + std::string("\0", 1));
  std::string mdia = Box("mdia", mdhd + hdlr + minf);
  std::string tkhd = FullBox("tkhd", 7, Be32(0) + Be32(0) + Be32(1) + Be32(0) + Be32(1000 * seconds) + Zeros(8) +
                                            Be16(0) + Be16(0) + Be16(0x0100) + Be16(0) + UnityMatrix() + Be32(0) +
                                            Be32(0));
  std::string mvhd = FullBox("mvhd", 0, Be32(0) + Be32(0) + Be32(1000) + Be32(1000 * seconds) + Be32(0x00010000) +
                                            Be16(0x0100) + Zeros(10) + UnityMatrix() + Zeros(24) + Be32(2));
  std::string ftyp = Box("ftyp", std::string("M4A ") + Be32(0) + "M4A " + "mp42" + "isom");
  WriteAll(path, ftyp + Box("moov", mvhd + Box("trak", tkhd + mdia)) + Box("mdat", ""));
}

bool WriteTags(const std::string& path, const TrackTags& tags) {
  TagLib::FileRef file(path.c_str(), false);
  if (file.isNull() || file.tag() == nullptr) return false;
  TagLib::Tag* tag = file.tag();
  // UTF8 is named because TagLib::String otherwise takes the bytes as Latin-1.
  tag->setTitle(TagLib::String(tags.title, TagLib::String::UTF8));
  tag->setArtist(TagLib::String(tags.artist, TagLib::String::UTF8));
  tag->setAlbum(TagLib::String(tags.album, TagLib::String::UTF8));
  tag->setGenre(TagLib::String(tags.genre, TagLib::String::UTF8));
  tag->setComment(TagLib::String(tags.comment, TagLib::String::UTF8));
  tag->setTrack(tags.track);
  tag->setYear(tags.year);
  return file.save();
}

}  // namespace LURNA::test
