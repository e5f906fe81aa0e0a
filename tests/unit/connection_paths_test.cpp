// A connection string whose file paths libpq would read without their backslashes (a Windows
// path in key=value pairs) is refused before any connection, naming the path as written.
#include <gtest/gtest.h>

#include <string>

#include "line/record_connection.h"

namespace orla {
namespace {

TEST(UsableConnection, APathThatLosesItsBackslashesIsRefusedAsWritten) {
    const struct {
        const char* connection;
        const char* why;  // empty when the string is used
    } cases[] = {
        {"host=db dbname=orla sslmode=verify-full sslrootcert=C:\\certs\\ca.pem",
         "sslrootcert=C:\\certs\\ca.pem loses its backslashes: libpq takes a backslash in "
         "key=value pairs as an escape and would open C:certsca.pem; write the path with / "
         "(C:/certs/ca.pem) or \\\\ (C:\\\\certs\\\\ca.pem)"},
        {"host=db sslcert = 'C:\\Program Files\\Orla\\pc2.crt' sslkey=C:/orla/pc2.key",
         "sslcert=C:\\Program Files\\Orla\\pc2.crt loses its backslashes: libpq takes a backslash "
         "in key=value pairs as an escape and would open C:Program FilesOrlapc2.crt; write the "
         "path with / (C:/Program Files/Orla/pc2.crt) or \\\\ (C:\\\\Program "
         "Files\\\\Orla\\\\pc2.crt)"},
        // Escaped as meant, the rest dropped: only the dropped ones change.
        {"sslkey=C:\\\\orla\\pc2.key host=db",
         "sslkey=C:\\\\orla\\pc2.key loses its backslashes: libpq takes a backslash in key=value "
         "pairs as an escape and would open C:\\orlapc2.key; write the path with / "
         "(C:\\\\orla/pc2.key) or \\\\ (C:\\\\orla\\\\pc2.key)"},
        {"host=db passfile=\\\\server\\share\\pgpass.conf",
         "passfile=\\\\server\\share\\pgpass.conf loses its backslashes: libpq takes a backslash "
         "in key=value pairs as an escape and would open \\serversharepgpass.conf; write the "
         "path with / (\\\\server/share/pgpass.conf) or \\\\ "
         "(\\\\server\\\\share\\\\pgpass.conf)"},
        {"host=db sslrootcert=C:/certs/ca.pem", ""},
        {"host=db sslrootcert=C:\\\\certs\\\\ca.pem", ""},
        {"host=db sslrootcert='/srv/orla certs/it\\'s.pem'", ""},
        {"host=db sslrootcert=/srv/orla\\ certs/ca.pem", ""},
        // A URL keeps its backslashes; other settings are no path.
        {"postgresql://db/orla?sslrootcert=C:\\certs\\ca.pem", ""},
        {"host=db application_name=line1\\pc2", ""},
    };
    for (const auto& c : cases) {
        std::string why;
        const bool usable = line::UsableConnection(c.connection, why);
        EXPECT_EQ(usable, std::string(c.why).empty()) << c.connection;
        EXPECT_EQ(why, c.why) << c.connection;
    }
}

}  // namespace
}  // namespace orla
