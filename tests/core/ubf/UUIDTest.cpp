/*
 * Checks how UUID converts to bytes and text, how its values are ordered, and what default
 * construction produces. A table gives each identifier in three separately written spellings
 * (text, constructor fields and byte image), so a conversion is compared with a constant and not
 * just with another conversion. Two tests loop over that table, one for the conversions and one
 * for equality and order, while the others build their own values. Byte images are turned into hex
 * text before they are compared, so a mismatch is readable in the test output. The tests share
 * only constants and can run in any order.
 */
#include "core/ubf/UUID.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

namespace
{
using velmor::UUID;

// Writes the bytes in storage order as two-digit uppercase hex, with one space between bytes and
// none at either end. The byte strings in the table use exactly this form, so the two can be
// compared as text. Bytes 0x9A, 0x73, 0x22, 0x09 become 9A 73 22 09.
std::string hexOf(const UUID::Bytes& bytes)
{
    std::string text;
    // Four chars hold the longest piece: a space, two hex digits and the terminating zero. A
    // longer format would need a larger buffer, because snprintf cuts off what does not fit.
    char part[4];
    for (size_t i = 0; i < bytes.size(); ++i)
    {
        // The space goes in front of each byte except the first, so there is no trailing separator
        // to strip. The 02 in the format keeps leading zeros: 0x09 becomes 09, and without it the
        // text would no longer line up with the table.
        std::snprintf(part, sizeof(part), i == 0 ? "%02X" : " %02X", bytes[i]);
        text += part;
    }
    return text;
}

// One identifier in three spellings that must agree. The first three groups of the text are
// numbers and appear byte-reversed in the image, while the last eight bytes keep their order. For
// example 0922739A-7B01-4447-92E4-6B77066E79B7 is stored as 9A 73 22 09, 01 7B, 47 44, then 92 E4
// 6B 77 06 6E 79 B7. A new row needs all three spellings, and taking the image from toBytes would
// make the comparison pointless.
struct KnownIdentifier
{
    // Compared character by character with toString, so it needs the braces, the dashes and
    // uppercase digits.
    const char* text;
    // Built from the three head fields as numbers and the last eight bytes as a list, so no text
    // parsing is involved in setting up the expected value.
    UUID uuid;
    // Has to follow the output form of hexOf, with uppercase digits and single spaces, or the
    // comparison fails even when the bytes are right.
    const char* bytes; // Python's uuid.UUID(text).bytes_le
};

// Every identifier the system defines.
const KnownIdentifier knownIdentifiers[] = {
    {"{00000001-0000-0010-8000-00AA00389B71}",
     {0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
     "01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"{00000003-0000-0010-8000-00AA00389B71}",
     {0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}},
     "03 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71"},
    {"{0922739A-7B01-4447-92E4-6B77066E79B7}",
     {0x0922739A, 0x7B01, 0x4447, {0x92, 0xE4, 0x6B, 0x77, 0x06, 0x6E, 0x79, 0xB7}},
     "9A 73 22 09 01 7B 47 44 92 E4 6B 77 06 6E 79 B7"},
    {"{09773D94-E25A-40D9-BD99-E071B0DD953A}",
     {0x09773D94, 0xE25A, 0x40D9, {0xBD, 0x99, 0xE0, 0x71, 0xB0, 0xDD, 0x95, 0x3A}},
     "94 3D 77 09 5A E2 D9 40 BD 99 E0 71 B0 DD 95 3A"},
    {"{0D1F25D4-3413-4875-BA63-76D959193569}",
     {0x0D1F25D4, 0x3413, 0x4875, {0xBA, 0x63, 0x76, 0xD9, 0x59, 0x19, 0x35, 0x69}},
     "D4 25 1F 0D 13 34 75 48 BA 63 76 D9 59 19 35 69"},
    {"{15640E1D-804B-40B1-84C2-C90EC69DEAC9}",
     {0x15640E1D, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9}},
     "1D 0E 64 15 4B 80 B1 40 84 C2 C9 0E C6 9D EA C9"},
    {"{16B74E81-71D1-498D-A07C-E42C8DE05702}",
     {0x16B74E81, 0x71D1, 0x498D, {0xA0, 0x7C, 0xE4, 0x2C, 0x8D, 0xE0, 0x57, 0x02}},
     "81 4E B7 16 D1 71 8D 49 A0 7C E4 2C 8D E0 57 02"},
    {"{173C6D5E-F4D0-4573-8947-B40DE61A76CC}",
     {0x173C6D5E, 0xF4D0, 0x4573, {0x89, 0x47, 0xB4, 0x0D, 0xE6, 0x1A, 0x76, 0xCC}},
     "5E 6D 3C 17 D0 F4 73 45 89 47 B4 0D E6 1A 76 CC"},
    {"{1902297C-254F-4512-B996-98EE0BEFCA35}",
     {0x1902297C, 0x254F, 0x4512, {0xB9, 0x96, 0x98, 0xEE, 0x0B, 0xEF, 0xCA, 0x35}},
     "7C 29 02 19 4F 25 12 45 B9 96 98 EE 0B EF CA 35"},
    {"{1E148BD2-250A-4F23-968B-3A70EF063F5F}",
     {0x1E148BD2, 0x250A, 0x4F23, {0x96, 0x8B, 0x3A, 0x70, 0xEF, 0x06, 0x3F, 0x5F}},
     "D2 8B 14 1E 0A 25 23 4F 96 8B 3A 70 EF 06 3F 5F"},
    {"{1F509287-6259-4389-AEA4-0E4FF2F3F216}",
     {0x1F509287, 0x6259, 0x4389, {0xAE, 0xA4, 0x0E, 0x4F, 0xF2, 0xF3, 0xF2, 0x16}},
     "87 92 50 1F 59 62 89 43 AE A4 0E 4F F2 F3 F2 16"},
    {"{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}",
     {0x1F82D634, 0x49FF, 0x4FBF, {0x9B, 0xA1, 0xD5, 0xDA, 0xBA, 0x4F, 0x4E, 0x99}},
     "34 D6 82 1F FF 49 BF 4F 9B A1 D5 DA BA 4F 4E 99"},
    {"{20746D66-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x20746D66, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "66 6D 74 20 F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{286C2565-051D-4F7E-8B0D-7DABA1D796CB}",
     {0x286C2565, 0x051D, 0x4F7E, {0x8B, 0x0D, 0x7D, 0xAB, 0xA1, 0xD7, 0x96, 0xCB}},
     "65 25 6C 28 1D 05 7E 4F 8B 0D 7D AB A1 D7 96 CB"},
    {"{328E1182-BA46-447D-8EBE-2C5F209AAEE6}",
     {0x328E1182, 0xBA46, 0x447D, {0x8E, 0xBE, 0x2C, 0x5F, 0x20, 0x9A, 0xAE, 0xE6}},
     "82 11 8E 32 46 BA 7D 44 8E BE 2C 5F 20 9A AE E6"},
    {"{3B0EA4E3-B3D3-4DD8-9C2B-00575CF1A029}",
     {0x3B0EA4E3, 0xB3D3, 0x4DD8, {0x9C, 0x2B, 0x00, 0x57, 0x5C, 0xF1, 0xA0, 0x29}},
     "E3 A4 0E 3B D3 B3 D8 4D 9C 2B 00 57 5C F1 A0 29"},
    {"{3CD5023F-E5D9-4576-901F-9211E77F7273}",
     {0x3CD5023F, 0xE5D9, 0x4576, {0x90, 0x1F, 0x92, 0x11, 0xE7, 0x7F, 0x72, 0x73}},
     "3F 02 D5 3C D9 E5 76 45 90 1F 92 11 E7 7F 72 73"},
    {"{3F655837-8858-43C3-A465-C1218B886B5D}",
     {0x3F655837, 0x8858, 0x43C3, {0xA4, 0x65, 0xC1, 0x21, 0x8B, 0x88, 0x6B, 0x5D}},
     "37 58 65 3F 58 88 C3 43 A4 65 C1 21 8B 88 6B 5D"},
    {"{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}",
     {0x4458BFC4, 0x8A6D, 0x4298, {0xA6, 0x9D, 0xEE, 0x40, 0xEB, 0x35, 0xDC, 0xAA}},
     "C4 BF 58 44 6D 8A 98 42 A6 9D EE 40 EB 35 DC AA"},
    {"{4E700D22-2228-41EB-AAD0-16886AF6025C}",
     {0x4E700D22, 0x2228, 0x41EB, {0xAA, 0xD0, 0x16, 0x88, 0x6A, 0xF6, 0x02, 0x5C}},
     "22 0D 70 4E 28 22 EB 41 AA D0 16 88 6A F6 02 5C"},
    {"{4ECDE0D6-84A0-4278-8148-C606FC1572C3}",
     {0x4ECDE0D6, 0x84A0, 0x4278, {0x81, 0x48, 0xC6, 0x06, 0xFC, 0x15, 0x72, 0xC3}},
     "D6 E0 CD 4E A0 84 78 42 81 48 C6 06 FC 15 72 C3"},
    {"{500361ED-1DA4-4752-A61D-A33F39882AE3}",
     {0x500361ED, 0x1DA4, 0x4752, {0xA6, 0x1D, 0xA3, 0x3F, 0x39, 0x88, 0x2A, 0xE3}},
     "ED 61 03 50 A4 1D 52 47 A6 1D A3 3F 39 88 2A E3"},
    {"{5AD6A4A2-D127-4E82-AD17-8B6DC2ABE3C6}",
     {0x5AD6A4A2, 0xD127, 0x4E82, {0xAD, 0x17, 0x8B, 0x6D, 0xC2, 0xAB, 0xE3, 0xC6}},
     "A2 A4 D6 5A 27 D1 82 4E AD 17 8B 6D C2 AB E3 C6"},
    {"{5D628F9F-F20B-4764-AAAD-E791BD7423D6}",
     {0x5D628F9F, 0xF20B, 0x4764, {0xAA, 0xAD, 0xE7, 0x91, 0xBD, 0x74, 0x23, 0xD6}},
     "9F 8F 62 5D 0B F2 64 47 AA AD E7 91 BD 74 23 D6"},
    {"{608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}",
     {0x608FC51B, 0x3A3C, 0x4AEF, {0xB4, 0xA3, 0x35, 0x1E, 0xA9, 0xC3, 0x68, 0xEE}},
     "1B C5 8F 60 3C 3A EF 4A B4 A3 35 1E A9 C3 68 EE"},
    {"{60E4A2DE-8906-47B3-B8D6-047D6043B9DD}",
     {0x60E4A2DE, 0x8906, 0x47B3, {0xB8, 0xD6, 0x04, 0x7D, 0x60, 0x43, 0xB9, 0xDD}},
     "DE A2 E4 60 06 89 B3 47 B8 D6 04 7D 60 43 B9 DD"},
    {"{61746164-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x61746164, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "64 61 74 61 F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}",
     {0x6501CE9B, 0x0E7E, 0x49C4, {0x86, 0x7A, 0xBE, 0x2C, 0x5A, 0xC3, 0x2E, 0x37}},
     "9B CE 01 65 7E 0E C4 49 86 7A BE 2C 5A C3 2E 37"},
    {"{65766177-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x65766177, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "77 61 76 65 F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{66666972-912E-11CF-A5D6-28DB04C10000}",
     {0x66666972, 0x912E, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}},
     "72 69 66 66 2E 91 CF 11 A5 D6 28 DB 04 C1 00 00"},
    {"{673B9F98-C796-4425-86B7-969CC11D0821}",
     {0x673B9F98, 0xC796, 0x4425, {0x86, 0xB7, 0x96, 0x9C, 0xC1, 0x1D, 0x08, 0x21}},
     "98 9F 3B 67 96 C7 25 44 86 B7 96 9C C1 1D 08 21"},
    {"{676F3369-A9DC-406A-B060-C4C903E882A5}",
     {0x676F3369, 0xA9DC, 0x406A, {0xB0, 0x60, 0xC4, 0xC9, 0x03, 0xE8, 0x82, 0xA5}},
     "69 33 6F 67 DC A9 6A 40 B0 60 C4 C9 03 E8 82 A5"},
    {"{68852215-191B-4DAD-B1F2-889F56039401}",
     {0x68852215, 0x191B, 0x4DAD, {0xB1, 0xF2, 0x88, 0x9F, 0x56, 0x03, 0x94, 0x01}},
     "15 22 85 68 1B 19 AD 4D B1 F2 88 9F 56 03 94 01"},
    {"{6B6E756A-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x6B6E756A, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "6A 75 6E 6B F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{6C76656C-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x6C76656C, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "6C 65 76 6C F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{74636166-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x74636166, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "66 61 63 74 F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{7473696C-912F-11CF-A5D6-28DB04C10000}",
     {0x7473696C, 0x912F, 0x11CF, {0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00}},
     "6C 69 73 74 2F 91 CF 11 A5 D6 28 DB 04 C1 00 00"},
    {"{74786562-ACF3-11D3-8CD1-00C04F8EDB8A}",
     {0x74786562, 0xACF3, 0x11D3, {0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "62 65 78 74 F3 AC D3 11 8C D1 00 C0 4F 8E DB 8A"},
    {"{7FB8776A-102C-428D-A523-F1C22304E9AF}",
     {0x7FB8776A, 0x102C, 0x428D, {0xA5, 0x23, 0xF1, 0xC2, 0x23, 0x04, 0xE9, 0xAF}},
     "6A 77 B8 7F 2C 10 8D 42 A5 23 F1 C2 23 04 E9 AF"},
    {"{7FFF0CC9-8FF7-4C10-95F9-047957944664}",
     {0x7FFF0CC9, 0x8FF7, 0x4C10, {0x95, 0xF9, 0x04, 0x79, 0x57, 0x94, 0x46, 0x64}},
     "C9 0C FF 7F F7 8F 10 4C 95 F9 04 79 57 94 46 64"},
    {"{8557D8BF-E084-46E0-9A97-2C083FE88B25}",
     {0x8557D8BF, 0xE084, 0x46E0, {0x9A, 0x97, 0x2C, 0x08, 0x3F, 0xE8, 0x8B, 0x25}},
     "BF D8 57 85 84 E0 E0 46 9A 97 2C 08 3F E8 8B 25"},
    {"{8ABE7F99-1772-45C5-A626-4E90F27C6AC2}",
     {0x8ABE7F99, 0x1772, 0x45C5, {0xA6, 0x26, 0x4E, 0x90, 0xF2, 0x7C, 0x6A, 0xC2}},
     "99 7F BE 8A 72 17 C5 45 A6 26 4E 90 F2 7C 6A C2"},
    {"{8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}",
     {0x8B8D5D1C, 0x1A5F, 0x4F4B, {0xBB, 0x16, 0xE5, 0x97, 0xFB, 0x89, 0x01, 0xFD}},
     "1C 5D 8D 8B 5F 1A 4B 4F BB 16 E5 97 FB 89 01 FD"},
    {"{8BEDCB45-C4A0-4638-BC97-C520866B29E3}",
     {0x8BEDCB45, 0xC4A0, 0x4638, {0xBC, 0x97, 0xC5, 0x20, 0x86, 0x6B, 0x29, 0xE3}},
     "45 CB ED 8B A0 C4 38 46 BC 97 C5 20 86 6B 29 E3"},
    {"{8D11AD36-A391-4DF9-929A-1FE8D8FD5192}",
     {0x8D11AD36, 0xA391, 0x4DF9, {0x92, 0x9A, 0x1F, 0xE8, 0xD8, 0xFD, 0x51, 0x92}},
     "36 AD 11 8D 91 A3 F9 4D 92 9A 1F E8 D8 FD 51 92"},
    {"{91871534-BB3B-44E7-BA73-8235F1A84A59}",
     {0x91871534, 0xBB3B, 0x44E7, {0xBA, 0x73, 0x82, 0x35, 0xF1, 0xA8, 0x4A, 0x59}},
     "34 15 87 91 3B BB E7 44 BA 73 82 35 F1 A8 4A 59"},
    {"{925F94BC-525A-11D2-86DC-00C04F8EDB8A}",
     {0x925F94BC, 0x525A, 0x11D2, {0x86, 0xDC, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "BC 94 5F 92 5A 52 D2 11 86 DC 00 C0 4F 8E DB 8A"},
    {"{9D5693C2-1E68-496C-A925-6266E23A3429}",
     {0x9D5693C2, 0x1E68, 0x496C, {0xA9, 0x25, 0x62, 0x66, 0xE2, 0x3A, 0x34, 0x29}},
     "C2 93 56 9D 68 1E 6C 49 A9 25 62 66 E2 3A 34 29"},
    {"{A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}",
     {0xA1E5BAFE, 0xB0EE, 0x4AC0, {0x94, 0x05, 0x09, 0xBF, 0xFF, 0x86, 0xAB, 0x90}},
     "FE BA E5 A1 EE B0 C0 4A 94 05 09 BF FF 86 AB 90"},
    {"{A21F9F14-4866-4D5A-93D3-AC0778C08FFC}",
     {0xA21F9F14, 0x4866, 0x4D5A, {0x93, 0xD3, 0xAC, 0x07, 0x78, 0xC0, 0x8F, 0xFC}},
     "14 9F 1F A2 66 48 5A 4D 93 D3 AC 07 78 C0 8F FC"},
    {"{A39085D7-C693-4AA1-B6E9-85B3E558F658}",
     {0xA39085D7, 0xC693, 0x4AA1, {0xB6, 0xE9, 0x85, 0xB3, 0xE5, 0x58, 0xF6, 0x58}},
     "D7 85 90 A3 93 C6 A1 4A B6 E9 85 B3 E5 58 F6 58"},
    {"{A5E90E59-A02F-493B-9528-CDD1522CCE22}",
     {0xA5E90E59, 0xA02F, 0x493B, {0x95, 0x28, 0xCD, 0xD1, 0x52, 0x2C, 0xCE, 0x22}},
     "59 0E E9 A5 2F A0 3B 49 95 28 CD D1 52 2C CE 22"},
    {"{A624C278-EA4C-469E-B192-910282D2CCED}",
     {0xA624C278, 0xEA4C, 0x469E, {0xB1, 0x92, 0x91, 0x02, 0x82, 0xD2, 0xCC, 0xED}},
     "78 C2 24 A6 4C EA 9E 46 B1 92 91 02 82 D2 CC ED"},
    {"{AB385C2D-42A3-430C-8B31-0C953C12F418}",
     {0xAB385C2D, 0x42A3, 0x430C, {0x8B, 0x31, 0x0C, 0x95, 0x3C, 0x12, 0xF4, 0x18}},
     "2D 5C 38 AB A3 42 0C 43 8B 31 0C 95 3C 12 F4 18"},
    {"{ABF76256-392D-11D2-86C7-00C04F8EDB8A}",
     {0xABF76256, 0x392D, 0x11D2, {0x86, 0xC7, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A}},
     "56 62 F7 AB 2D 39 D2 11 86 C7 00 C0 4F 8E DB 8A"},
    {"{B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}",
     {0xB51ABC6B, 0x8E03, 0x4421, {0xB9, 0x35, 0x6B, 0x4E, 0x7C, 0xA1, 0xA2, 0xC5}},
     "6B BC 1A B5 03 8E 21 44 B9 35 6B 4E 7C A1 A2 C5"},
    {"{B7087762-C227-43CD-B63F-94AEB894A85A}",
     {0xB7087762, 0xC227, 0x43CD, {0xB6, 0x3F, 0x94, 0xAE, 0xB8, 0x94, 0xA8, 0x5A}},
     "62 77 08 B7 27 C2 CD 43 B6 3F 94 AE B8 94 A8 5A"},
    {"{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}",
     {0xBAFA8637, 0x3E8E, 0x4C79, {0xA5, 0xA6, 0x2D, 0xC3, 0xD2, 0xD9, 0xEE, 0xE8}},
     "37 86 FA BA 8E 3E 79 4C A5 A6 2D C3 D2 D9 EE E8"},
    {"{BE2597D0-3B33-425A-8C8B-9701119197BE}",
     {0xBE2597D0, 0x3B33, 0x425A, {0x8C, 0x8B, 0x97, 0x01, 0x11, 0x91, 0x97, 0xBE}},
     "D0 97 25 BE 33 3B 5A 42 8C 8B 97 01 11 91 97 BE"},
    {"{C296CE0F-E228-4A79-8D5A-3AD552D7D99B}",
     {0xC296CE0F, 0xE228, 0x4A79, {0x8D, 0x5A, 0x3A, 0xD5, 0x52, 0xD7, 0xD9, 0x9B}},
     "0F CE 96 C2 28 E2 79 4A 8D 5A 3A D5 52 D7 D9 9B"},
    {"{C5DBFFBC-B8EF-47D3-96C3-4B26B65D9895}",
     {0xC5DBFFBC, 0xB8EF, 0x47D3, {0x96, 0xC3, 0x4B, 0x26, 0xB6, 0x5D, 0x98, 0x95}},
     "BC FF DB C5 EF B8 D3 47 96 C3 4B 26 B6 5D 98 95"},
    {"{C7F5375D-DE73-4BBA-B8D9-FE68DC1D197D}",
     {0xC7F5375D, 0xDE73, 0x4BBA, {0xB8, 0xD9, 0xFE, 0x68, 0xDC, 0x1D, 0x19, 0x7D}},
     "5D 37 F5 C7 73 DE BA 4B B8 D9 FE 68 DC 1D 19 7D"},
    {"{CB0F90EB-B38B-4D09-AF5B-71DD9B2EABB8}",
     {0xCB0F90EB, 0xB38B, 0x4D09, {0xAF, 0x5B, 0x71, 0xDD, 0x9B, 0x2E, 0xAB, 0xB8}},
     "EB 90 0F CB 8B B3 09 4D AF 5B 71 DD 9B 2E AB B8"},
    {"{CCE74AF8-71DA-41CA-8008-CD3EF906510D}",
     {0xCCE74AF8, 0x71DA, 0x41CA, {0x80, 0x08, 0xCD, 0x3E, 0xF9, 0x06, 0x51, 0x0D}},
     "F8 4A E7 CC DA 71 CA 41 80 08 CD 3E F9 06 51 0D"},
    {"{D556DE50-9665-4391-9FC4-51D75C8D9F7B}",
     {0xD556DE50, 0x9665, 0x4391, {0x9F, 0xC4, 0x51, 0xD7, 0x5C, 0x8D, 0x9F, 0x7B}},
     "50 DE 56 D5 65 96 91 43 9F C4 51 D7 5C 8D 9F 7B"},
    {"{DC7A3AC0-C897-4907-9568-132C837C3CD8}",
     {0xDC7A3AC0, 0xC897, 0x4907, {0x95, 0x68, 0x13, 0x2C, 0x83, 0x7C, 0x3C, 0xD8}},
     "C0 3A 7A DC 97 C8 07 49 95 68 13 2C 83 7C 3C D8"},
    {"{DDE708A9-9570-4D22-87A0-C6411B904032}",
     {0xDDE708A9, 0x9570, 0x4D22, {0x87, 0xA0, 0xC6, 0x41, 0x1B, 0x90, 0x40, 0x32}},
     "A9 08 E7 DD 70 95 22 4D 87 A0 C6 41 1B 90 40 32"},
    {"{DFD9F56B-2195-4476-9001-832CFD7BD2F8}",
     {0xDFD9F56B, 0x2195, 0x4476, {0x90, 0x01, 0x83, 0x2C, 0xFD, 0x7B, 0xD2, 0xF8}},
     "6B F5 D9 DF 95 21 76 44 90 01 83 2C FD 7B D2 F8"},
    {"{E17732CF-BEC6-4ED5-8B37-4A1BFE747DD8}",
     {0xE17732CF, 0xBEC6, 0x4ED5, {0x8B, 0x37, 0x4A, 0x1B, 0xFE, 0x74, 0x7D, 0xD8}},
     "CF 32 77 E1 C6 BE D5 4E 8B 37 4A 1B FE 74 7D D8"},
    {"{E520F0F9-7495-46CA-BE92-8738CBBEE030}",
     {0xE520F0F9, 0x7495, 0x46CA, {0xBE, 0x92, 0x87, 0x38, 0xCB, 0xBE, 0xE0, 0x30}},
     "F9 F0 20 E5 95 74 CA 46 BE 92 87 38 CB BE E0 30"},
    {"{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}",
     {0xF7B6DC38, 0x01F9, 0x4CF9, {0x90, 0xD4, 0x3E, 0x47, 0xB3, 0x91, 0x3E, 0x80}},
     "38 DC B6 F7 F9 01 F9 4C 90 D4 3E 47 B3 91 3E 80"},
    {"{FE2AD3AF-9351-4E59-8CC3-D7708370D3E3}",
     {0xFE2AD3AF, 0x9351, 0x4E59, {0x8C, 0xC3, 0xD7, 0x70, 0x83, 0x70, 0xD3, 0xE3}},
     "AF D3 2A FE 51 93 59 4E 8C C3 D7 70 83 70 D3 E3"},
    {"{FF065730-C9D9-40DB-AC40-D9EA55067945}",
     {0xFF065730, 0xC9D9, 0x40DB, {0xAC, 0x40, 0xD9, 0xEA, 0x55, 0x06, 0x79, 0x45}},
     "30 57 06 FF D9 C9 DB 40 AC 40 D9 EA 55 06 79 45"},
};

// Runs three checks on each row: fields to bytes, fields to text, and bytes back to a UUID. The
// first two compare with written constants. The third closes the loop, and it also relies on the
// equality operator, which the next test examines by itself.
TEST(UUIDTest, ByteImageMatchesLittleEndianFieldLayout)
{
    for (const auto& known : knownIdentifiers)
    {
        // Adds the identifier's text to a failure message. Without it a failure inside the loop
        // would not say directly which row it came from.
        SCOPED_TRACE(known.text);
        // hexOf returns a std::string, so this compares contents even though the expected side is
        // a plain char pointer.
        EXPECT_EQ(hexOf(known.uuid.toBytes()), known.bytes);
        EXPECT_EQ(known.uuid.toString(), known.text);
        // Since the byte image has already been compared with a constant, this tests fromBytes as
        // the inverse of toBytes. A pair of functions that merely made the same mistake in both
        // directions would pass here but fail the check on the image.
        EXPECT_EQ(UUID::fromBytes(known.uuid.toBytes()), known.uuid);
    }
}

// Tests that operator== and operator< agree with the text of the identifiers. The set shows that
// the ordering keeps all rows apart, and the pairwise loop then checks each combination directly.
// A row entered twice in the table makes the size check fail.
TEST(UUIDTest, KnownIdentifiersAreDistinctAndStrictlyOrdered)
{
    // std::set decides by operator< alone: two values count as the same when neither is less than
    // the other. An ordering that ignored part of the identifier could therefore merge different
    // rows and leave the set smaller than the table.
    std::set<UUID> ordered;
    for (const auto& known : knownIdentifiers)
        ordered.insert(known.uuid);
    EXPECT_EQ(ordered.size(), std::size(knownIdentifiers));
    // Visits each pair in both orders and also each row against itself, so equality is tested
    // where it must hold as well as where it must not. The work grows with the square of the
    // number of rows.
    for (const auto& a : knownIdentifiers)
    {
        for (const auto& b : knownIdentifiers)
        {
            // Wrapping one side in std::string makes this a comparison of characters. Comparing
            // the two char pointers would test addresses instead, and equal text stored at two
            // places could then count as different.
            const bool same = std::string(a.text) == b.text;
            EXPECT_EQ(a.uuid == b.uuid, same);
            if (!same)
            {
                // Both sides are bools, so being unequal means exactly one of the two comparisons
                // is true. That rules out a pair where neither is less, which a set would treat as
                // duplicates, and a pair where both are less, which breaks sorted containers. The
                // check is skipped for equal rows, where both comparisons should be false.
                EXPECT_NE(a.uuid < b.uuid, b.uuid < a.uuid);
            }
        }
    }
}

// Pins down which part of the identifier decides the order. In each case the smaller value is
// given larger content in the parts that must count less, or differs only in the part under test,
// so giving the parts a different priority turns at least one case around.
TEST(UUIDTest, OrderComparesHeadFieldsThenData4AsLittleEndianNumber)
{
    // A pair with its expected order. Swapping the two members reverses what the case claims.
    struct Case
    {
        UUID smaller;
        UUID larger;
    };
    // The first case has 1 against 2 in the first field and the maximum everywhere else on the
    // smaller side, so only the first field can decide. The fourth reads the last eight bytes as
    // numbers, 0xFF against 0x0100000000000000; comparing them from the front would put 0xFF above
    // 0 and reverse the result. The fifth compares 0x00FF000000000000 with 0x0100000000000001, so
    // byte 7 must outweigh byte 6.
    const Case cases[] = {
        {UUID(1, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), UUID(2, 0, 0, {})},
        {UUID(1, 1, 0xFFFF, {}), UUID(1, 2, 0, {})},
        {UUID(1, 1, 1, {}), UUID(1, 1, 2, {})},
        // Data4[7] is the most significant byte, Data4[0] the least.
        {UUID(1, 1, 1, {0xFF, 0, 0, 0, 0, 0, 0, 0}), UUID(1, 1, 1, {0, 0, 0, 0, 0, 0, 0, 1})},
        {UUID(1, 1, 1, {0, 0, 0, 0, 0, 0, 0xFF, 0}), UUID(1, 1, 1, {1, 0, 0, 0, 0, 0, 0, 1})},
    };
    for (const auto& c : cases)
    {
        // Puts both values in the failure message, as the cases have no names of their own.
        SCOPED_TRACE(c.smaller.toString() + " < " + c.larger.toString());
        EXPECT_TRUE(c.smaller < c.larger);
        // The reverse direction is needed too, because an operator that returned true for any two
        // different values would pass the line above.
        EXPECT_FALSE(c.larger < c.smaller);
    }
}

// The empty identifier is a named constant. It can't be had by default construction, which
// produces a new identifier each time, as the next test relies on.
TEST(UUIDTest, EmptyIdentifierIsAllZero)
{
    EXPECT_EQ(hexOf(velmor::stock_uuids::emptyUUID.toBytes()), "00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
}

// Draws a thousand identifiers, looks at fixed bits in the byte image of each one, and uses a set
// to find repeats.
TEST(UUIDTest, GeneratedIdentifiersCarryVersionAndVariantBitsAndDiffer)
{
    std::set<UUID> seen;
    for (int i = 0; i < 1000; ++i)
    {
        // Default construction is what generates the identifier, so declaring the variable inside
        // the loop gives a new value in each round. Moved out of the loop, it would insert the
        // same value a thousand times.
        const UUID generated;
        const auto bytes = generated.toBytes();
        EXPECT_EQ(bytes[6] & 0xF0, 0x40);
        // Byte 8 is the first of the eight bytes stored in their written order. The mask keeps its
        // top two bits, which must be 10, so values from 0x80 to 0xBF pass and the lower six bits
        // are free.
        EXPECT_EQ(bytes[8] & 0xC0, 0x80);
        seen.insert(generated);
    }
    // A set drops duplicates, so a single repeated identifier would leave fewer than 1000 entries.
    EXPECT_EQ(seen.size(), 1000u);
}
} // namespace
