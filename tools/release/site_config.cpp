/*
 * Produces site configurations that serve a release tree over TLS with nginx, Apache or lighttpd.
 * Each generator takes the same path: checkSite() vets the host name, listenOf() splits the listen
 * text, quoted() vets the paths, and the text is returned only once all have passed. A statement's
 * path also lies under the manifest prefix, so each server needs its own way to let the narrower
 * rule win, and a change to one generator has to be carried over to the others by hand.
 */
#include "tools/release/site_config.h"

#include <sstream>
#include <stdexcept>

#include "release/release_layout.h"
#include "release/statement_location.h"

namespace corvane::release_tool {
namespace {

// The two folders a site serves, as absolute paths of the site.
const std::string manifestPrefix = "/" + std::string(manifestEndpointFolder);
// Built at program start, so no other file's static initialiser may call into this one: the
// strings might not exist yet.
const std::string archivePrefix = "/" + std::string(archivesFolder);

// Paths go inside double quotes in all three configurations; none of them can carry a quote, a
// backslash or a line break there safely.
std::string quoted(const std::filesystem::path& path) {
  const std::string text = path.string();
  if (text.empty() || text.front() != '/') {
    throw std::invalid_argument("not an absolute path: '" + text + "'");
  }
  if (text.find_first_of("\"\\\n\r$") != std::string::npos) {
    throw std::invalid_argument("a path the server configuration cannot carry: " + text);
  }
  return "\"" + text + "\"";
}

struct Listen {
  std::string address;  // empty: every address
  std::string port;
};

// The host name is written without quotes, in the heading comment as well, so it is held to
// letters, digits, dots and hyphens. 253 is the longest name DNS allows.
void checkSite(const Site& site) {
  const std::string& name = site.serverName;
  const bool nameValid =
      !name.empty() && name.size() <= 253 &&
      name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-") ==
          std::string::npos &&
      name.front() != '.' && name.front() != '-';
  if (!nameValid) {
    throw std::invalid_argument("not a host name: '" + name + "'");
  }
}

Listen listenOf(const Site& site) {
  // Splits at the last colon, because an IPv6 address has colons of its own: "[::1]:8443" gives
  // "[::1]" and "8443", while "443" has none and gives an empty address.
  const auto colon = site.listen.rfind(':');
  Listen listen;
  listen.port = colon == std::string::npos ? site.listen : site.listen.substr(colon + 1);
  listen.address = colon == std::string::npos ? "" : site.listen.substr(0, colon);
  // Length and digits are tested before std::stoi, so it cannot throw: five digits fit an int. "0"
  // and "65536" then fail the range.
  const bool portValid = !listen.port.empty() && listen.port.size() <= 5 &&
                         listen.port.find_first_not_of("0123456789") == std::string::npos &&
                         std::stoi(listen.port) >= 1 && std::stoi(listen.port) <= 65535;
  // Only a text without a colon may leave the address empty; ":443" is refused. The permitted
  // characters cover numeric addresses, so "localhost" fails.
  const bool addressValid =
      colon == std::string::npos ||
      (!listen.address.empty() &&
       listen.address.find_first_not_of("0123456789abcdefABCDEF.:[]") == std::string::npos);
  if (!portValid || !addressValid) {
    throw std::invalid_argument("not a port or ADDRESS:PORT to listen on: '" + site.listen + "'");
  }
  return listen;
}

}  // namespace

// Matches a name of 64 lower-case hex digits, the length of a SHA-256 digest (256 bits, 4 per
// digit), directly inside a manifest's statement folder. The substr(1) drops the suffix's first
// character, the dot that "[.]" stands for. Both ends are anchored, so longer paths do not match.
std::string statementPathPattern() {
  // "[.]" rather than a backslash, which each server's quoting reads differently.
  return "^" + manifestPrefix + "[^/]+[.]" + std::string(statementFolderSuffix.substr(1)) +
         "/[0-9a-f]{64}$";
}

std::string nginxSite(const Site& site) {
  checkSite(site);
  const Listen listen = listenOf(site);
  std::ostringstream config;
  // The tree's path stands unquoted in this heading, where a line break would end the comment;
  // quoted(site.tree) further down throws for one before the text is returned.
  config << "# The release tree " << site.tree.string() << " for " << site.serverName << "\n"
         << "# (corvane-release nginx-site). Debian's nginx runs it as www-data under its master\n"
         << "# process: /etc/nginx/sites-available, linked into sites-enabled.\n"
         << "server {\n";
  // In nginx a bare port means IPv4 alone, so listening on every address takes a second line for
  // IPv6.
  if (listen.address.empty()) {
    config << "    listen " << listen.port << " ssl http2;\n"
           << "    listen [::]:" << listen.port << " ssl http2;\n";
  } else {
    config << "    listen " << site.listen << " ssl http2;\n";
  }
  // The statement pattern is nested because ^~ stops nginx from trying patterns beside it. Its
  // add_header replaces the inherited one, so a statement gets a single Cache-Control. Whatever
  // lies outside the two prefixes ends in the last location's 404, even if the tree holds such a
  // file.
  config << "    server_name " << site.serverName << ";\n"
         << "    ssl_certificate " << quoted(site.certificate) << ";\n"
         << "    ssl_certificate_key " << quoted(site.privateKey) << ";\n"
         << "    ssl_protocols TLSv1.2 TLSv1.3;\n"
         << "    root " << quoted(site.tree) << ";\n"
         << "    # The installer counts and hashes the bytes as stored.\n"
         << "    gzip off;\n"
         << "    server_tokens off;\n"
         << "    # The manifest says which release is current: caches ask again every time.\n"
         << "    location ^~ " << manifestPrefix << " {\n"
         << "        types {}\n"
         << "        default_type application/json;\n"
         << "        add_header Cache-Control \"" << manifestCacheControl << "\";\n"
         << "        try_files $uri =404;\n"
         << "        # A statement's address names its manifest's digest: caches keep it briefly.\n"
         << "        location ~ \"" << statementPathPattern() << "\" {\n"
         << "            default_type " << statementContentType << ";\n"
         << "            add_header Cache-Control \"" << statementCacheControl << "\";\n"
         << "            try_files $uri =404;\n"
         << "        }\n"
         << "    }\n"
         << "    # An archive's address names its version: its bytes never change.\n"
         << "    location ^~ " << archivePrefix << " {\n"
         << "        types { application/zip zip; }\n"
         << "        default_type application/octet-stream;\n"
         << "        add_header Cache-Control \"" << archiveCacheControl << "\";\n"
         << "        try_files $uri =404;\n"
         << "    }\n"
         << "    location / {\n"
         << "        return 404;\n"
         << "    }\n"
         << "}\n";
  return config.str();
}

std::string apacheSite(const Site& site) {
  checkSite(site);
  const Listen listen = listenOf(site);
  const std::string root = quoted(site.tree);
  std::ostringstream config;
  // Apache merges matching LocationMatch sections in order and the later one wins. A statement's
  // path matches both the manifest section and its own, so its own has to come second; in reverse,
  // statements would go out as JSON.
  config << "# The release tree " << site.tree.string() << " for " << site.serverName << "\n"
         << "# (corvane-release apache-site): /etc/apache2/sites-available, then\n"
         << "# a2enmod ssl headers, a2ensite and a reload. mod_deflate is kept off these paths.\n"
         << "<VirtualHost " << (listen.address.empty() ? "*" : listen.address) << ":" << listen.port
         << ">\n"
         << "  ServerName " << site.serverName << "\n"
         << "  SSLEngine on\n"
         << "  SSLCertificateFile " << quoted(site.certificate) << "\n"
         << "  SSLCertificateKeyFile " << quoted(site.privateKey) << "\n"
         << "  SSLProtocol -all +TLSv1.2 +TLSv1.3\n"
         << "  DocumentRoot " << root << "\n"
         << "  <Directory " << root << ">\n"
         << "    Require all granted\n"
         << "    Options None\n"
         << "    AllowOverride None\n"
         << "  </Directory>\n"
         << "  AddType application/zip .zip\n"
         << "  SetEnv no-gzip 1\n"
         << "  <LocationMatch \"^" << manifestPrefix << "\">\n"
         << "    ForceType application/json\n"
         << "    Header set Cache-Control \"" << manifestCacheControl << "\"\n"
         << "  </LocationMatch>\n"
         << "  <LocationMatch \"" << statementPathPattern() << "\">\n"
         << "    ForceType " << statementContentType << "\n"
         << "    Header set Cache-Control \"" << statementCacheControl << "\"\n"
         << "  </LocationMatch>\n"
         << "  <LocationMatch \"^" << archivePrefix << "\">\n"
         << "    Header set Cache-Control \"" << archiveCacheControl << "\"\n"
         << "  </LocationMatch>\n"
         << "</VirtualHost>\n";
  return config.str();
}

std::string lighttpdSite(const Site& site) {
  checkSite(site);
  const Listen listen = listenOf(site);
  std::ostringstream config;
  // Here the order is the opposite of Apache's: the statement condition comes first and the
  // manifest one is its else, so only one of them applies. The empty string as a mimetype key is
  // the default for names that match no other entry.
  config << "# The release tree " << site.tree.string() << " for " << site.serverName << "\n"
         << "# (corvane-release lighttpd-site): /etc/lighttpd/conf-available, then\n"
         << "# lighty-enable-mod and a reload. It loads mod_openssl and mod_setenv itself, so\n"
         << "# leave Debian's 10-ssl.conf disabled; leave mod_deflate out.\n"
         << "server.modules += (\"mod_openssl\", \"mod_setenv\")\n"
         << "$SERVER[\"socket\"] == \"" << listen.address << ":" << listen.port << "\" {\n"
         << "  ssl.engine = \"enable\"\n"
         << "  ssl.pemfile = " << quoted(site.certificate) << "\n"
         << "  ssl.privkey = " << quoted(site.privateKey) << "\n"
         << "  server.document-root = " << quoted(site.tree) << "\n"
         << "  mimetype.assign = (\".zip\" => \"application/zip\", \"\" => "
            "\"application/octet-stream\")\n"
         << "  $HTTP[\"url\"] =~ \"" << statementPathPattern() << "\" {\n"
         << "    mimetype.assign = (\"\" => \"" << statementContentType << "\")\n"
         << "    setenv.set-response-header = (\"Cache-Control\" => \"" << statementCacheControl
         << "\")\n"
         << "  }\n"
         << "  else $HTTP[\"url\"] =~ \"^" << manifestPrefix << "\" {\n"
         << "    mimetype.assign = (\"\" => \"application/json\")\n"
         << "    setenv.set-response-header = (\"Cache-Control\" => \"" << manifestCacheControl
         << "\")\n"
         << "  }\n"
         << "  $HTTP[\"url\"] =~ \"^" << archivePrefix << "\" {\n"
         << "    setenv.set-response-header = (\"Cache-Control\" => \"" << archiveCacheControl
         << "\")\n"
         << "  }\n"
         << "}\n";
  return config.str();
}

}  // namespace corvane::release_tool
