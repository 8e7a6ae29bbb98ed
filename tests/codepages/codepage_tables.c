/* Writes a Windows code page's conversion tables as the system's own
 * MultiByteToWideChar and WideCharToMultiByte make them, so that another
 * build's conversions can be checked against them.
 *
 * Usage: codepage_tables CODEPAGE OUTPUT
 *
 * OUTPUT gets one line per sequence that converts exactly; a sequence with
 * no line does not:
 *
 *   cp <code page number>
 *   d <bytes as hex> <UTF-16 units as hex, four digits each>
 *   ...                  (every byte 01..FF, and every pair whose first
 *                         byte is 80..FF, decoded with MB_ERR_INVALID_CHARS)
 *   e <UTF-16 unit as hex> <bytes as hex>
 *   ...                  (every unit 0001..FFFF but the surrogates, encoded
 *                         with WC_NO_BEST_FIT_CHARS, no default character
 *                         used, and decoding back to the same unit)
 *   end
 *
 * Exit status 0 on success, 2 on bad arguments or when OUTPUT cannot be
 * written. */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

static void hexBytes(FILE* out, const unsigned char* bytes, int n) {
  for (int i = 0; i < n; ++i) fprintf(out, "%02x", bytes[i]);
}

static void decodeLine(FILE* out, UINT codePage, const unsigned char* bytes, int n) {
  WCHAR units[4];
  int got = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, (const char*)bytes, n, units, 4);
  if (got <= 0) return;
  fputs("d ", out);
  hexBytes(out, bytes, n);
  fputc(' ', out);
  for (int i = 0; i < got; ++i) fprintf(out, "%04x", (unsigned)units[i]);
  fputc('\n', out);
}

static void encodeLine(FILE* out, UINT codePage, WCHAR unit) {
  unsigned char bytes[8];
  BOOL usedDefault = FALSE;
  int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, &unit, 1, (char*)bytes,
                              (int)sizeof bytes, NULL, &usedDefault);
  if (n <= 0 || usedDefault) return;
  WCHAR back[4];
  int m = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, (const char*)bytes, n, back, 4);
  if (m != 1 || back[0] != unit) return;
  fprintf(out, "e %04x ", (unsigned)unit);
  hexBytes(out, bytes, n);
  fputc('\n', out);
}

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: codepage_tables CODEPAGE OUTPUT\n");
    return 2;
  }
  char* end = NULL;
  unsigned long codePage = strtoul(argv[1], &end, 10);
  if (end == argv[1] || *end != '\0' || codePage == 0 || codePage > 65535 ||
      !IsValidCodePage((UINT)codePage)) {
    fprintf(stderr, "not a code page of this system: %s\n", argv[1]);
    return 2;
  }
  FILE* out = fopen(argv[2], "wb");
  if (out == NULL) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  fprintf(out, "cp %lu\n", codePage);
  unsigned char bytes[2];
  for (unsigned first = 1; first < 256; ++first) {
    bytes[0] = (unsigned char)first;
    decodeLine(out, (UINT)codePage, bytes, 1);
  }
  for (unsigned first = 0x80; first < 256; ++first) {
    for (unsigned second = 1; second < 256; ++second) {
      bytes[0] = (unsigned char)first;
      bytes[1] = (unsigned char)second;
      decodeLine(out, (UINT)codePage, bytes, 2);
    }
  }
  for (unsigned unit = 1; unit < 0x10000; ++unit) {
    if (unit >= 0xD800 && unit <= 0xDFFF) continue;
    encodeLine(out, (UINT)codePage, (WCHAR)unit);
  }
  fputs("end\n", out);
  if (fclose(out) != 0) {
    fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  return 0;
}
