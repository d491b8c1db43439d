/* The benchmark photos, placed in flash (read-only data) as they are. The
   assembler finds them through its include path: test_images/ for
   photo640.jpg (tulips.jpg), mcu/bench/ for photo640_444.jpg and the build
   folder for photo1920_q85.jpg (made by mcu/bench/make_photo1920.sh) and
   the motion JPEG clips (mcu/bench/make_clip.sh). */
    .section .rodata.bench_photos, "a"
    .balign 4
    .global bench_photo640, bench_photo640_end
bench_photo640:
    .incbin "tulips.jpg"
bench_photo640_end:
    .balign 4
    .global bench_photo640_444, bench_photo640_444_end
bench_photo640_444:
    .incbin "photo640_444.jpg"
bench_photo640_444_end:
    .balign 4
    .global bench_photo1920, bench_photo1920_end
bench_photo1920:
    .incbin "photo1920_q85.jpg"
bench_photo1920_end:
    .balign 4
    .global bench_clip420, bench_clip420_end
bench_clip420:
    .incbin "clip420.mjpeg"
bench_clip420_end:
    .balign 4
    .global bench_clip422, bench_clip422_end
bench_clip422:
    .incbin "clip422.mjpeg"
bench_clip422_end:
