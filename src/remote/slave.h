// remote/slave.h: network slave mode. The editing tool connects to TCP port
// 28000 on the `slave_bind` address (127.0.0.1 by default), sends one request
// and gets one reply; then the connection is closed.
#pragma once

union SDL_Event;

enum { SLAVE_PORT = 28000 };

// Starts the network kit and listens. The command-line option `--slave-port N`
// after the demo folder moves the port, and so may tests with the environment
// variable VORLANT_TEST_SLAVE_PORT (0: any free port). With `--slave-port-report
// TAG` it prints "vorlant: slave port TAG N" on standard output once it listens
// on port N (tools that start the engine read it there).
void networkInit();
void networkClose();
// True when the event is one of the network kit's (and was handled).
bool handleNetworkEvent(const SDL_Event* event);
// The port networkInit listens on.
int slavePort();
