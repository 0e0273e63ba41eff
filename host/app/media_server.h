// Loopback HTTP server for local media: WebKitGTK's media pipeline does not play from custom
// schemes, so <video>/<img>/<audio> load local files from here.
#pragma once

#include <string>

namespace vm {

// Starts the server on its own thread and main context; returns the base address
// "http://127.0.0.1:<port>/<token>", or an empty text when it could not start.
std::string start_media_server();

}  // namespace vm
