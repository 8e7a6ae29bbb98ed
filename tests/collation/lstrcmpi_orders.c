/* Orders every pair of a list of texts with the system's lstrcmpiA and
 * prints the result, so that another build can be checked against it.
 *
 * Usage: lstrcmpi_orders LIST
 *
 * LIST is a UTF-8 file with one text per line; lines that start with "# "
 * and empty lines are comments. Each text is converted to the ANSI code
 * page first. The output, on standard output:
 *
 *   acp <code page number>
 *   text <index> <bytes of the text in the ANSI code page, as hex>
 *   ...
 *   row <index> <one character per text j: '<', '=' or '>' for
 *                lstrcmpiA(text[index], text[j])>
 *   ...
 *
 * Exit status 0 on success, 2 when the list cannot be read, a line is too
 * long or a text has no form in the ANSI code page. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#define MAX_TEXTS 512
#define MAX_LINE 512

static char* texts[MAX_TEXTS];

/* UTF-8 to the ANSI code page; null when a character has no form there. */
static char* toAnsi(const char* utf8, int line) {
  WCHAR wide[MAX_LINE];
  int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8, -1, wide, MAX_LINE);
  if (n <= 0) {
    fprintf(stderr, "line %d: not UTF-8\n", line);
    return NULL;
  }
  BOOL lost = FALSE;
  int m = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, NULL, 0, NULL, &lost);
  char* ansi = m > 0 ? (char*)malloc((size_t)m) : NULL;
  if (ansi == NULL) return NULL;
  WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide, -1, ansi, m, NULL, &lost);
  if (lost) {
    fprintf(stderr, "line %d: \"%s\" has no form in code page %u\n", line, utf8, GetACP());
    free(ansi);
    return NULL;
  }
  return ansi;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: lstrcmpi_orders LIST\n");
    return 2;
  }
  FILE* list = fopen(argv[1], "rb");
  if (list == NULL) {
    fprintf(stderr, "cannot open %s\n", argv[1]);
    return 2;
  }
  char line[MAX_LINE];
  int count = 0, number = 0;
  while (fgets(line, sizeof line, list) != NULL) {
    ++number;
    size_t length = strlen(line);
    if (length > 0 && line[length - 1] != '\n' && !feof(list)) {
      fprintf(stderr, "line %d: too long\n", number);
      return 2;
    }
    while (length > 0 && (line[length - 1] == '\n' || line[length - 1] == '\r'))
      line[--length] = '\0';
    if (length == 0 || (line[0] == '#' && line[1] == ' ')) continue;
    if (count == MAX_TEXTS) {
      fprintf(stderr, "more than %d texts\n", MAX_TEXTS);
      return 2;
    }
    /* "<empty>" stands for the empty text, which a line cannot show. */
    if (strcmp(line, "<empty>") == 0) line[0] = '\0';
    if ((texts[count] = toAnsi(line, number)) == NULL) return 2;
    ++count;
  }
  fclose(list);

  _setmode(_fileno(stdout), _O_BINARY);
  printf("acp %u\n", GetACP());
  for (int i = 0; i < count; ++i) {
    printf("text %d ", i);
    for (const unsigned char* p = (const unsigned char*)texts[i]; *p != 0; ++p) printf("%02X", *p);
    printf("\n");
  }
  for (int i = 0; i < count; ++i) {
    printf("row %d ", i);
    for (int j = 0; j < count; ++j) {
      int r = lstrcmpiA(texts[i], texts[j]);
      putchar(r < 0 ? '<' : (r > 0 ? '>' : '='));
    }
    printf("\n");
  }
  return fflush(stdout) == 0 ? 0 : 2;
}
