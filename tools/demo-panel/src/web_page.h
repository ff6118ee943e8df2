#pragma once

#include <string_view>

namespace corvel::demo {

// The panel's single web page. It routes on the address's hash
// ("#/plan/<id>", "#/order", "#/ticket", "#/profile", "#/invite",
// "#/traffic"), signs in with the local-storage item "authorization" and
// shows whose account it is.
std::string_view webPageHtml();

} // namespace corvel::demo
