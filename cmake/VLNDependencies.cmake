# Third-party libraries, found once for the whole tree and exposed as imported targets.
find_package(Threads REQUIRED)
find_package(HDF5 REQUIRED COMPONENTS C HL)
find_package(EXPAT REQUIRED)
find_package(TIFF REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS program_options thread system)

# HDF5's find module gives variables only; wrap them in one target.
if(NOT TARGET vln_hdf5)
  add_library(vln_hdf5 INTERFACE)
  target_include_directories(vln_hdf5 SYSTEM INTERFACE ${HDF5_INCLUDE_DIRS})
  target_link_libraries(vln_hdf5 INTERFACE ${HDF5_HL_LIBRARIES} ${HDF5_C_LIBRARIES})
  target_compile_definitions(vln_hdf5 INTERFACE ${HDF5_DEFINITIONS})
endif()

# ITK is wrapped the same way; only the libraries that use it link this target.
find_package(ITK REQUIRED COMPONENTS
  ITKCommon ITKIOImageBase ITKIOTIFF ITKImageGrid ITKImageFilterBase
  ITKRegistrationCommon ITKOptimizers ITKImageIntensity ITKImageStatistics
  ITKTransform ITKImageFunction ITKSmoothing ITKStatistics ITKThresholding
  ITKImageCompare ITKDistanceMap ITKLabelMap ITKConnectedComponents ITKMathematicalMorphology
  ITKImageLabel ITKImageFeature ITKFFT ITKConvolution)
if(NOT TARGET vln_itk)
  add_library(vln_itk INTERFACE)
  target_include_directories(vln_itk SYSTEM INTERFACE ${ITK_INCLUDE_DIRS})
  target_link_libraries(vln_itk INTERFACE ${ITK_LIBRARIES})
endif()

# Qt Widgets for the window programs and their tests.
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Test)
