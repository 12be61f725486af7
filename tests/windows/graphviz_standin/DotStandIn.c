/* A stand-in for Graphviz's dot.exe, found on PATH by korvanectl.exe graph
 * under Wine: it checks that it is called as the tool calls dot
 * (-Tsvg|-Tpng -o OUTPUT INPUT, each argument arriving whole), and writes
 * OUTPUT as a tiny SVG that says how big INPUT was. For -Tpng it fails with
 * exit status 3, so that the tool's report of a failed dot is seen too. */
#include <stdio.h>
#include <string.h>

int main(int argc, char** argv) {
  if (argc != 5 || strncmp(argv[1], "-T", 2) != 0 || strcmp(argv[2], "-o") != 0) {
    fprintf(stderr, "dot stand-in: called with %d argument(s), not -Tformat -o OUTPUT INPUT\n", argc - 1);
    return 2;
  }
  if (strcmp(argv[1], "-Tpng") == 0) {
    fprintf(stderr, "dot stand-in: no PNG here\n");
    return 3;
  }
  FILE* input = fopen(argv[4], "rb");
  if (input == NULL) {
    fprintf(stderr, "dot stand-in: cannot open %s\n", argv[4]);
    return 2;
  }
  long size = 0;
  int first = fgetc(input);
  while (first != EOF) {
    ++size;
    first = fgetc(input);
  }
  fclose(input);
  FILE* output = fopen(argv[3], "wb");
  if (output == NULL) {
    fprintf(stderr, "dot stand-in: cannot write %s\n", argv[3]);
    return 2;
  }
  fprintf(output, "<svg><!-- dot stand-in: %ld bytes of DOT text --></svg>\n", size);
  return fclose(output) == 0 ? 0 : 2;
}
