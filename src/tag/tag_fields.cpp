// SPDX-License-Identifier: GPL-2.0-or-later

#include "tag/tag_fields.h"

#include "console/signals.h"
#include "tag/genres.h"
#include "tag/id3v1.h"
#include "tag/id3v2.h"

void with_tag_fields(FILE* file, void (*use)(const tag_fields& fields)) {
  tag_fields fields;
  unsigned char block[ID3V1_SIZE];
  id3v1_tag v1;
  if (fseek(file, -static_cast<long>(ID3V1_SIZE), SEEK_END) == 0 &&
      fread(block, sizeof block, 1, file) == 1 && parse_id3v1(block, &v1)) {
    // An ID3v1 genre byte past the table gives an empty genre rather than a name.
    fields = {v1.title, v1.artist, v1.album, v1.genre < GENRE_COUNT ? genre_name(v1.genre) : "",
              true};
    use(fields);
    return;
  }
  id3v2_tag v2;
  if (read_id3v2(file, &v2, take_signals)) {
    auto text = [&](tag_field f) { return v2.fields[f] ? v2.fields[f] : ""; };
    // A field the ID3v2 tag lacks stays ""; when no tag can be read, every field keeps its default
    // "".
    fields = {text(TITLE), text(ARTIST), text(ALBUM), text(GENRE), false};
  }
  use(fields);
}
