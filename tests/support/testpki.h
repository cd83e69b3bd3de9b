// A throw-away test CA and a server certificate for "localhost", made in a
// temporary folder for one test program and removed with the object.
#ifndef TESTS_SUPPORT_TESTPKI_H
#define TESTS_SUPPORT_TESTPKI_H

#include <string>

class TestPki
{
public:
    TestPki();
    ~TestPki();

    TestPki(const TestPki &) = delete;
    TestPki &operator=(const TestPki &) = delete;

    // False when openssl could not make the files.
    bool ready() const { return ready_; }

    std::string caFile() const { return dir_ + "/ca.pem"; }
    std::string otherCaFile() const { return dir_ + "/other_ca.pem"; }
    std::string serverCert() const { return dir_ + "/server.pem"; }
    std::string serverKey() const { return dir_ + "/server.key"; }
    // Signed by caFile(), with "localhost" only as the subject's common name.
    std::string cnOnlyCert() const { return dir_ + "/cn_only.pem"; }
    std::string cnOnlyKey() const { return dir_ + "/cn_only.key"; }

private:
    std::string dir_;
    bool ready_ = false;
};

#endif // TESTS_SUPPORT_TESTPKI_H
