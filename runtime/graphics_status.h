// What the runtime tells a graphics program: the web graphics URL and the
// remote desktop address (to the client), and "graphics_status.xml".
#ifndef KAVLOR_RUNTIME_GRAPHICS_STATUS_H
#define KAVLOR_RUNTIME_GRAPHICS_STATUS_H

// Once a second (timer thread): sends a pending web graphics URL, then a
// pending remote desktop address, each only while graphics_reply is empty.
void send_graphics_notices();

#endif  // KAVLOR_RUNTIME_GRAPHICS_STATUS_H
