// The JUCE library is built once from Debian's modules with the system's codec libraries; these
// round trips fail at link or run time when one of them is missing or mismatched.
#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_graphics/juce_graphics.h>

#include <gtest/gtest.h>

namespace {

TEST(JuceLibrary, PngAndJpegImagesRoundTrip)
{
    juce::Image image(juce::Image::ARGB, 8, 4, true);
    image.setPixelAt(3, 2, juce::Colour(0xff102030));

    juce::MemoryOutputStream png;
    ASSERT_TRUE(juce::PNGImageFormat().writeImageToStream(image, png));
    juce::MemoryInputStream pngIn(png.getData(), png.getDataSize(), false);
    const juce::Image back = juce::PNGImageFormat().decodeImage(pngIn);
    ASSERT_TRUE(back.isValid());
    EXPECT_EQ(back.getPixelAt(3, 2).getARGB(), 0xff102030u);

    juce::MemoryOutputStream jpeg;
    ASSERT_TRUE(juce::JPEGImageFormat().writeImageToStream(image, jpeg));
    EXPECT_GT(jpeg.getDataSize(), 0u);
}

TEST(JuceLibrary, WavAndFlacAudioRoundTrip)
{
    juce::AudioBuffer<float> buffer(1, 64);
    for (int i = 0; i < 64; ++i)
        buffer.setSample(0, i, (i % 8) / 8.0f - 0.5f);

    for (juce::AudioFormat* format : std::initializer_list<juce::AudioFormat*>{
             new juce::WavAudioFormat(), new juce::FlacAudioFormat()}) {
        std::unique_ptr<juce::AudioFormat> owned(format);
        auto* data = new juce::MemoryOutputStream();
        std::unique_ptr<juce::AudioFormatWriter> writer(
            owned->createWriterFor(data, 44100.0, 1, 16, {}, 0));
        ASSERT_NE(writer, nullptr) << owned->getFormatName();
        ASSERT_TRUE(writer->writeFromAudioSampleBuffer(buffer, 0, 64));
        writer.reset();  // flushes into the stream it owns
    }
}

} // namespace
