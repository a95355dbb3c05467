#pragma once
// The live state of the MP2K sound driver as one JSON text, for the debug server's dump command and
// the hang report. Everything is read through the console bus while the guest is stopped.

#include <string>

namespace gba {

class GbaBus;

// Appends one JSON object to `out`. The driver state is the record whose address the driver keeps in
// the word at 0x03007FF0. When that address is not in EWRAM or IWRAM (top byte 2 or 3) the object is
//   {"ok":true,"live":false,"reason":"SoundInfo ptr 0x%08x out of RAM","sound_info":%u}
// otherwise it is the head {"ok":true,"sound_info","ident","live","master_vol","reverb","max_chans",
// "pcm_freq","spv","channels":[...]} with all twelve channel objects {"ch","active","status","type",
// "vol_r","vol_l","env","count","freq","wav","wav_region_ok","wav_hdr_ok","wav_size","wav_loop","loop",
// "corrupt"}, then "any_corrupt". A channel is corrupt when it is active, plays PCM (type AND 7 = 0) and
// its wave header is outside RAM and ROM (top byte 8-13), invalid (size 0 or above 16,777,216, or below
// the loop start), or its data end (header + count) is outside RAM and ROM. The identifier is reported,
// not checked. Every read uses the bus's read8 / read16 / read32, which align and stay inside the
// memories; each piece of text is cut at 255 characters.
void mp2k_dump_live(GbaBus& bus, std::string& out);

}  // namespace gba
