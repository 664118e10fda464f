// Network helpers.
#ifndef KAVLOR_LIB_NETWORK_UTIL_H
#define KAVLOR_LIB_NETWORK_UTIL_H

// Lets the system pick a free TCP port, on 0.0.0.0 (`any_address`) or on
// 127.0.0.1, and stores it in `port`. The port is not reserved: use it at
// once. ERR_SOCKET, ERR_FCNTL, ERR_BIND, or a positive errno if the bound
// address cannot be read back.
int find_free_port(bool any_address, int& port);

#endif  // KAVLOR_LIB_NETWORK_UTIL_H
