# The two values that a release build takes from its maker: the app's
# feature-flag client key and the two accepted base URLs of the model service.
# The defaults are placeholders for tests and the demo.
set(TAVRINE_STATSIG_CLIENT_KEY "client-TavrineSetupPlaceholderKey00000000000000000"
    CACHE STRING "The Codex app's feature-flag client key (client- and 43 letters or digits)")
set(TAVRINE_BASE_URLS "https://api.tavrine.example/v1;https://gateway.tavrine.example/v1"
    CACHE STRING "The two accepted base URLs of the model service, separated by ;")

if(NOT TAVRINE_STATSIG_CLIENT_KEY MATCHES "^client-[A-Za-z0-9]+$")
  message(FATAL_ERROR "TAVRINE_STATSIG_CLIENT_KEY must be \"client-\" followed by 43 letters or digits, got \"${TAVRINE_STATSIG_CLIENT_KEY}\"")
endif()
string(LENGTH "${TAVRINE_STATSIG_CLIENT_KEY}" _tavrine_key_length)
if(NOT _tavrine_key_length EQUAL 50)
  message(FATAL_ERROR "TAVRINE_STATSIG_CLIENT_KEY must be \"client-\" followed by 43 letters or digits, got ${_tavrine_key_length} characters")
endif()

list(LENGTH TAVRINE_BASE_URLS _tavrine_url_count)
if(NOT _tavrine_url_count EQUAL 2)
  message(FATAL_ERROR "TAVRINE_BASE_URLS must hold exactly two URLs separated by \";\", got \"${TAVRINE_BASE_URLS}\"")
endif()
foreach(_tavrine_url IN LISTS TAVRINE_BASE_URLS)
  # https, a host of letters, digits, dots and hyphens (optionally a port), then /v1 and nothing after it.
  if(NOT _tavrine_url MATCHES "^https://[A-Za-z0-9]([A-Za-z0-9.-]*[A-Za-z0-9])?(:[0-9]+)?/v1$")
    message(FATAL_ERROR "Each TAVRINE_BASE_URLS entry must be https://<host>/v1 without a trailing slash, got \"${_tavrine_url}\"")
  endif()
endforeach()
list(GET TAVRINE_BASE_URLS 0 TAVRINE_BASE_URL_1)
list(GET TAVRINE_BASE_URLS 1 TAVRINE_BASE_URL_2)

configure_file(${CMAKE_CURRENT_LIST_DIR}/build_settings.h.in
               ${CMAKE_BINARY_DIR}/generated/build_settings.h @ONLY)
