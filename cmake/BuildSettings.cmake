# Build settings: addresses, keys and identity of one build of the launcher.
# The values below are the local demo defaults; a release build passes its own at configure time.
# Secrets (the request key) never go into the repository.
set(OMRA_PRODUCT_NAME "Omra Launcher" CACHE STRING "Product name")
set(OMRA_VERSION "0.1.24" CACHE STRING "Launcher version")
set(OMRA_APP_ID "local.omra.launcher" CACHE STRING "Reverse-domain application identifier")
set(OMRA_PUBLISHER "Omra" CACHE STRING "Publisher name")
set(OMRA_SITE_HOST "localhost" CACHE STRING "Host name of the game site")
set(OMRA_API_BASE_URL "http://127.0.0.1:8780" CACHE STRING "Base URL of the site API")
set(OMRA_FILE_HOST_BASE_URL "http://127.0.0.1:8781" CACHE STRING "Base URL of the file host")
set(OMRA_LAUNCHER_HOST_URL "http://127.0.0.1:8782" CACHE STRING "Base URL of the launcher host")
set(OMRA_PORTAL_URL "http://127.0.0.1:8782/" CACHE STRING "Web portal opened by the launcher")
# 32 zero bytes: the placeholder that counts as "no release key configured".
set(OMRA_RELEASE_PUBKEY_B64 "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=" CACHE STRING "Release signature public key (base64)")
set(OMRA_REQUEST_KEY_HEX "" CACHE STRING "Request MAC key (64 hex digits); empty: requests cannot be signed")
set(OMRA_EXTRA_CA_FILE "" CACHE FILEPATH "Extra trusted CA file for test and demo builds only")
# The outside hosts of the Minecraft flow that the launcher host mirrors under /mirror/<host>,
# each the published host of its role. A build tree configured with the earlier placeholders
# of the two Maven hosts takes the published names instead.
foreach(placeholder IN ITEMS "NEOFORGE_MAVEN=neoforge-maven.invalid" "LIBRARIES=game-libraries.invalid")
  string(REPLACE "=" ";" pair "${placeholder}")
  list(GET pair 0 role)
  list(GET pair 1 old)
  if(OMRA_MIRROR_HOST_${role} STREQUAL old)
    unset(OMRA_MIRROR_HOST_${role} CACHE)
  endif()
endforeach()
set(OMRA_MIRROR_HOST_NEOFORGE_MAVEN "maven.neoforged.net" CACHE STRING "Loader's Maven repository host")
set(OMRA_MIRROR_HOST_VERSION_META "piston-meta.mojang.com" CACHE STRING "Game version metadata host")
set(OMRA_MIRROR_HOST_GAME_DATA "piston-data.mojang.com" CACHE STRING "Game data host")
set(OMRA_MIRROR_HOST_LIBRARIES "libraries.minecraft.net" CACHE STRING "Game libraries host")
set(OMRA_MIRROR_HOST_LAUNCHER_META "launchermeta.mojang.com" CACHE STRING "Launcher metadata host")
set(OMRA_MIRROR_HOST_ASSET_RESOURCES "resources.download.minecraft.net" CACHE STRING "Game asset host")

include(${CMAKE_CURRENT_LIST_DIR}/L2ClientSettings.cmake)

set(OMRA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_SOURCE_DIR}/cmake/build_settings.hpp.in ${OMRA_GENERATED_DIR}/omra/build_settings.hpp @ONLY)
configure_file(${CMAKE_SOURCE_DIR}/cmake/version.cpp.in ${OMRA_GENERATED_DIR}/omra/version.cpp @ONLY)
