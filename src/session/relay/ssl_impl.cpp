// Asio's TLS layer, compiled once (Asio is built separately, see src/rt/asio_impl.cpp);
// the relay client is its only user.
#include <boost/asio/ssl/impl/src.hpp>
