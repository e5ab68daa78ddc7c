# Every dependency becomes an imported target. scripts/install-deps.sh installs them.
find_package(PkgConfig REQUIRED)

# Inference runtime: cached outside the repository by the installer. The imported
# location is the full path, so binaries get a RUNPATH and need no LD_LIBRARY_PATH.
set(TOVANA_ORT_DIR "$ENV{HOME}/.cache/tovana/onnxruntime-1.29.0" CACHE PATH
    "Folder with include/ and lib/ of the inference runtime")
find_path(ORT_INCLUDE_DIR onnxruntime_cxx_api.h PATHS ${TOVANA_ORT_DIR}/include NO_DEFAULT_PATH)
find_library(ORT_LIBRARY NAMES onnxruntime PATHS ${TOVANA_ORT_DIR}/lib NO_DEFAULT_PATH)
if(NOT ORT_INCLUDE_DIR OR NOT ORT_LIBRARY)
  message(FATAL_ERROR "Inference runtime not found in ${TOVANA_ORT_DIR}: run scripts/install-deps.sh")
endif()
add_library(onnxruntime::onnxruntime SHARED IMPORTED)
set_target_properties(onnxruntime::onnxruntime PROPERTIES
  IMPORTED_LOCATION ${TOVANA_ORT_DIR}/lib/libonnxruntime.so.1
  IMPORTED_SONAME libonnxruntime.so.1
  INTERFACE_INCLUDE_DIRECTORIES ${ORT_INCLUDE_DIR}
  # Every user installs the version-28 function table itself (csrc/onnx-api.h).
  INTERFACE_COMPILE_DEFINITIONS ORT_API_MANUAL_INIT)

# OpenFst has no CMake or pkg-config file.
find_path(FST_INCLUDE_DIR fst/fst.h)
find_library(FST_LIBRARY fst)
find_library(FSTFAR_LIBRARY fstfar)
if(NOT FST_INCLUDE_DIR OR NOT FST_LIBRARY OR NOT FSTFAR_LIBRARY)
  message(FATAL_ERROR "OpenFst not found: run scripts/install-deps.sh")
endif()
add_library(openfst::fst UNKNOWN IMPORTED)
set_target_properties(openfst::fst PROPERTIES
  IMPORTED_LOCATION ${FST_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FST_INCLUDE_DIR}
  INTERFACE_LINK_LIBRARIES ${CMAKE_DL_LIBS})
add_library(openfst::fstfar UNKNOWN IMPORTED)
set_target_properties(openfst::fstfar PROPERTIES
  IMPORTED_LOCATION ${FSTFAR_LIBRARY}
  INTERFACE_LINK_LIBRARIES openfst::fst)

# darts: a single header.
find_path(DARTS_INCLUDE_DIR darts.h)
if(NOT DARTS_INCLUDE_DIR)
  message(FATAL_ERROR "darts.h not found: run scripts/install-deps.sh")
endif()
add_library(darts::darts INTERFACE IMPORTED)
set_target_properties(darts::darts PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${DARTS_INCLUDE_DIR})

find_package(kissfft CONFIG REQUIRED COMPONENTS SHARED float)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)
add_library(portaudio::portaudio ALIAS PkgConfig::PORTAUDIO)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(Eigen3 3.3 CONFIG REQUIRED NO_MODULE)
find_package(Threads REQUIRED)
# FLTK's own CMake file insists on the fluid tool; the shared library is all we need.
find_path(FLTK_INCLUDE_DIR FL/Fl.H)
find_library(FLTK_LIBRARY fltk)
if(NOT FLTK_INCLUDE_DIR OR NOT FLTK_LIBRARY)
  message(FATAL_ERROR "FLTK not found: run scripts/install-deps.sh")
endif()
add_library(fltk::fltk UNKNOWN IMPORTED)
set_target_properties(fltk::fltk PROPERTIES
  IMPORTED_LOCATION ${FLTK_LIBRARY}
  INTERFACE_INCLUDE_DIRECTORIES ${FLTK_INCLUDE_DIR})

if(TOVANA_BUILD_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
if(TOVANA_BUILD_BENCH)
  find_package(benchmark CONFIG REQUIRED)
endif()

set(TOVANA_PYTHON /usr/bin/python3 CACHE FILEPATH "Debian python with python3-onnx, for fixtures")
