// Shared between the character path and the string path of the output
// layer only.
#pragma once

// A pause is due once the line count reaches the screen's last row.
bool pausedue();
