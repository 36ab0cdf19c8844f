#pragma once
// The statement export and the pages that exercise downloads and frames: a statement list with
// its CSV files, a download the service cuts off mid-way, a page whose script downloads with no
// click, a page framing another origin that downloads, and pages whose scripts try to leave
// the window or embed outside hosts with no click.
#include <httplib.h>

#include <string>

#include "pages.hpp"

namespace demo {

// The bytes of the November statement, as the export serves them.
std::string statement_csv();

void serve_statements(httplib::Server& server, const SiteOptions& site);

}  // namespace demo
