#pragma once
// Publishing a 1C infobase on the local web server (Apache 2.x or IIS) with
// the platform's publication tool webinst.exe, or removing the publication.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "config/config.hpp"

namespace publication {

// Section prefix of every log line of the package.
extern const std::string logPrefix;

// The web server names webinst.exe knows, as the text that lists them in
// messages.
extern const std::string supportedWebServers;

// The whole publication or removal.
base::Status WindowsPub(const config::Publication& pub);

// Detects the web server at serverUrl from the Server header of one HEAD
// request. A server that is none of the supported ones, or an answer without
// the header, is an error that names what was found.
base::Result<std::string> checkWebServer(const std::string& serverUrl);

// The web server name for a Server header value: apache24, apache22,
// apache2, iis, or the value itself when it is none of them.
std::string webServerName(const std::string& serverHeader);

// True for a name webinst.exe can publish on: apache2, apache22, apache24, iis.
bool isSupportedWebServer(const std::string& name);

// The host of the connection string: the address without "http:", "https:",
// slashes and a user part; "localhost" for an empty address.
std::string connectionHost(const std::string& hostURL);

// The infobase's connection string for webinst.exe.
std::string connectionString(const std::string& host, const std::string& clusterPort, const std::string& db);

// The arguments of webinst.exe. A publication names the descriptor template
// only when that file exists (otherwise an information line says so).
std::vector<std::string> getArgs(bool del, const std::string& webServer, const std::string& wsdir,
                                 const std::string& dir, const std::string& connstr, const std::string& confpath,
                                 const std::string& pubTemplate);

// Runs webinst.exe; its failure carries the tool's output.
base::Status runWebinst(const std::string& webinstPath, const std::vector<std::string>& args);

// Apache: publishes through the running httpd.exe's configuration.
base::Status publishApache(const config::Publication& pub, const std::string& webServer, const std::string& conString,
                           const std::string& webinstPath);

// The Apache folder of publications from the DocumentRoot text (quotes and
// ${SRVROOT} as the configuration writes them) and the SRVROOT definition.
std::string apachePublicDir(const std::string& documentRoot, const std::string& srvroot, const std::string& db);

// Restarts Apache through its own executable.
base::Status restartApache(const std::string& httpdPath);

// IIS: publishes under the site root of applicationHost.config.
base::Status publishIIS(const config::Publication& pub, const std::string& webServer, const std::string& conString,
                        const std::string& webinstPath);

// The IIS folder of publications from the rest of the root virtual
// directory's line after its physicalPath=".
std::string iisPublicDir(const std::string& physicalPathRest, const std::string& db);

// Restarts IIS with iisreset from the search path.
base::Status restartIIS();

}  // namespace publication
