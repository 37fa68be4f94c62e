// Stand-ins for the few libcurl calls that JUCE's URL streams make. The bench commands never open
// a URL, and without these their processes would load libcurl and the libraries it brings in (TLS,
// Kerberos, LDAP and more, some 25 of them): 5 to 7 ms of start-up in every run, over a tenth of
// a 20 s hum repair, which the timing would charge to the command. Each call fails as libcurl does
// when it cannot start.

#include <curl/curl.h>

extern "C"
{
    CURL* curl_easy_init()
    {
        return nullptr;
    }

    CURLcode(curl_easy_setopt)(CURL*, CURLoption, ...)
    {
        return CURLE_FAILED_INIT;
    }

    void curl_easy_cleanup(CURL*) {}

    CURLcode(curl_easy_getinfo)(CURL*, CURLINFO, ...)
    {
        return CURLE_FAILED_INIT;
    }

    CURLM* curl_multi_init()
    {
        return nullptr;
    }

    CURLMcode curl_multi_add_handle(CURLM*, CURL*)
    {
        return CURLM_BAD_HANDLE;
    }

    CURLMcode curl_multi_remove_handle(CURLM*, CURL*)
    {
        return CURLM_BAD_HANDLE;
    }

    CURLMcode curl_multi_cleanup(CURLM*)
    {
        return CURLM_BAD_HANDLE;
    }

    CURLMcode curl_multi_fdset(CURLM*, fd_set*, fd_set*, fd_set*, int*)
    {
        return CURLM_BAD_HANDLE;
    }

    CURLMsg* curl_multi_info_read(CURLM*, int*)
    {
        return nullptr;
    }

    CURLMcode curl_multi_perform(CURLM*, int*)
    {
        return CURLM_BAD_HANDLE;
    }

    CURLMcode curl_multi_timeout(CURLM*, long*)
    {
        return CURLM_BAD_HANDLE;
    }

    curl_slist* curl_slist_append(curl_slist*, const char*)
    {
        return nullptr;
    }

    void curl_slist_free_all(curl_slist*) {}

    curl_version_info_data* curl_version_info(CURLversion)
    {
        return nullptr;
    }
}
