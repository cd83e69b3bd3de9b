/*
 * Beast's teardown hooks for WireStream, both closing through its FrameWriter.
 */
#include "wirestream.h"

void teardown(boost::beast::role_type, WireStream &stream, boost::beast::error_code &ec)
{
    stream.close();
    // Success is reported whatever closing did.
    ec = {};
}

void beast_close_socket(WireStream &stream)
{
    stream.close();
}
