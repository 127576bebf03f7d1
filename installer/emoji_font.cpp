#include "installer/emoji_font.h"

void InstallEmojiFont() {
  // Not written yet: the font stays in the package.
}
