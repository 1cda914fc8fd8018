// Plain pass of the debris composite: the picture as a pixel without pieces
// leaves the composite, written everywhere before the covered tiles are
// drawn over it, wherever a blit cannot copy it (a scaled render, a
// multisampled host framebuffer).

void main()
{
    clearLayers();
    fragColor = finishPixel(texture(fxTex, uv));
}
