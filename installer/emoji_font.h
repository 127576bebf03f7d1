#pragma once

// Moves "NotoEmoji.ttf" from the current directory into the Windows fonts
// folder and adds it to the running system. Reports nothing.
void InstallEmojiFont();
