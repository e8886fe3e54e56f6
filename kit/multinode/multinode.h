// Multinode services: node records, who's online, node messages and the
// send-message dialogue. They stand above the terminal layers and reach
// them only through the hooks that main installs.
#pragma once
